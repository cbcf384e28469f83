#version 150 core
// A wire's band: a unit quad stretched between the two ends by MVP.
uniform mat4 MVP;
in vec3 vertex;
void main()
{
    gl_Position = MVP * vec4(vertex, 1.0);
}
