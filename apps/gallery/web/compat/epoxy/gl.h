#pragma once
// OpenGL ES 3.0 (WebGL 2) under the name the renderer includes on the desktop.
#include <GLES3/gl3.h>
inline bool epoxy_is_desktop_gl() { return false; }
// Desktop-only state that the renderer enables only on desktop OpenGL.
#define GL_TEXTURE_CUBE_MAP_SEAMLESS 0x884F
#define GL_PROGRAM_POINT_SIZE 0x8642
