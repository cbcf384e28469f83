#version 150 core
// Buttons, levers and scroll views: the texture window shifted down by vOffset.
uniform mat4 MVP;
uniform float vOffset;
in vec3 vertex;
in vec2 texCoord;
out vec2 uv;
void main()
{
    uv = vec2(texCoord.x, texCoord.y + vOffset);
    gl_Position = MVP * vec4(vertex, 1.0);
}
