#version 150 core
// The two edge equations are zero on the band's long edges and positive
// inside; the smaller of them, in pixels, fades the edges out.
uniform vec3 E0;
uniform vec3 E2;
uniform vec3 RGB;
out vec4 colour;
void main()
{
    vec3 p = vec3(gl_FragCoord.xy, 1.0);
    float e = min(dot(E0, p), dot(E2, p));
    float a = clamp(e * 2.0, 0.0, 1.0);
    colour = vec4(RGB, a);
}
