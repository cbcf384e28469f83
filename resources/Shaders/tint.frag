#version 150 core
// A jack: its artwork tinted by the wire's colour.
uniform sampler2D tex;
uniform vec4 rgba;
in vec2 uv;
out vec4 colour;
void main()
{
    colour = texture(tex, uv) * rgba;
}
