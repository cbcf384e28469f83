// OpenGL 3.2 core profile, called directly (the system's GL library exports
// every entry point; there is no function loader).
#pragma once

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/glcorearb.h>
