#version 150 core
// Every vob's quad: position and texture window.
uniform mat4 MVP;
in vec3 vertex;
in vec2 texCoord;
out vec2 uv;
void main()
{
    uv = texCoord;
    gl_Position = MVP * vec4(vertex, 1.0);
}
