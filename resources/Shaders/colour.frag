#version 150 core
// An untextured box or scroller: one colour.
uniform vec4 rgba;
out vec4 colour;
void main()
{
    colour = rgba;
}
