#version 150 core
// A textured vob as its artwork shows it.
uniform sampler2D tex;
in vec2 uv;
out vec4 colour;
void main()
{
    colour = texture(tex, uv);
}
