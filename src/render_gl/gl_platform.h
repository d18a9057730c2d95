#pragma once
// What differs between desktop OpenGL 3.3 core and OpenGL ES 3.0 / WebGL 2. Everything else in
// render_gl uses only calls both have; the desktop-only ones live in gl_platform.cpp.

#include <string>

namespace render_gl {

// The first lines of every shader stage: the version (and, for ES, the default precisions).
std::string shaderPreamble(bool fragment);
// Desktop state that ES has on by default (seamless cube maps, point sizes); nothing on ES.
void applyPlatformState();

}  // namespace render_gl
