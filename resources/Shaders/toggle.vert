#version 150 core
// Toggles and lamps: the sprite row of the present position.
uniform mat4 MVP;
uniform float v_offset;
in vec3 vertex;
in vec2 texCoord;
out vec2 uv;
void main()
{
    uv = vec2(texCoord.x, texCoord.y + v_offset);
    gl_Position = MVP * vec4(vertex, 1.0);
}
