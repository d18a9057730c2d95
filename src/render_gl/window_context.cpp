/*
 * Opens a desktop window with an OpenGL 3.3 core context and turns its GLFW events into listener
 * calls. `create` builds the window, makes its context current and installs callbacks that find
 * their way back to the object through the window's user pointer. The callbacks read the listener
 * at the moment of each event, so it can be set, swapped or cleared at any time. Sizes and cursor
 * positions are in framebuffer pixels, which can differ from window units on scaled displays.
 */
#include "render_gl/window_context.h"

// libepoxy first: GLFW must not pull in the system GL header before it.
#include "render_gl/gl.h"

#include <GLFW/glfw3.h>

namespace render_gl {
namespace {

// Written by the GLFW error callback and read when `create` builds a failure message, since GLFW's
// calls return only a null or false.
std::string& lastError() {
  static std::string e;
  return e;
}

WindowKey mapKey(int key) {
  switch (key) {
    case GLFW_KEY_LEFT: return WindowKey::Left;
    case GLFW_KEY_RIGHT: return WindowKey::Right;
    case GLFW_KEY_UP: return WindowKey::Up;
    case GLFW_KEY_DOWN: return WindowKey::Down;
    case GLFW_KEY_ENTER:
    case GLFW_KEY_KP_ENTER: return WindowKey::Enter;
    case GLFW_KEY_SPACE: return WindowKey::Space;
    case GLFW_KEY_BACKSPACE: return WindowKey::Backspace;
    case GLFW_KEY_ESCAPE: return WindowKey::Escape;
    case GLFW_KEY_F: return WindowKey::F;
    default: return WindowKey::Other;
  }
}

WindowListener* listenerOf(GLFWwindow* w) {
  auto* ctx = static_cast<WindowContext*>(glfwGetWindowUserPointer(w));
  return ctx ? ctx->listener() : nullptr;
}

}  // namespace

std::unique_ptr<WindowContext> WindowContext::create(int width, int height, const std::string& title,
                                                     std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<WindowContext> {
    if (error) *error = why;
    return nullptr;
  };
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192)
    return fail("window size " + std::to_string(width) + " x " + std::to_string(height) + " is not within 1..8192");
  // Installed before glfwInit, which GLFW allows, so that a failing initialisation also leaves its
  // reason in lastError().
  glfwSetErrorCallback([](int, const char* text) { lastError() = text ? text : "unknown GLFW error"; });
  if (!glfwInit()) return fail("no display for a window (" + lastError() + ")");
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_SAMPLES, 4);
  GLFWwindow* w = glfwCreateWindow(width, height, title.c_str(), nullptr, nullptr);
  if (!w) {
    glfwTerminate();
    return fail("cannot open an OpenGL 3.3 window (" + lastError() + ")");
  }
  auto ctx = std::unique_ptr<WindowContext>(new WindowContext());
  ctx->window_ = w;
  // The object lives on the heap, so this raw pointer stays valid when the unique_ptr is moved out
  // to the caller.
  glfwSetWindowUserPointer(w, ctx.get());
  glfwMakeContextCurrent(w);
  // Acts on the current context, so it has to follow glfwMakeContextCurrent.
  glfwSwapInterval(1);
  glfwSetKeyCallback(w, [](GLFWwindow* win, int key, int, int action, int) {
    // A held key gives one down and one up; without this, a repeat would reach the listener as a
    // release.
    if (action == GLFW_REPEAT) return;
    if (auto* l = listenerOf(win)) l->onKey(mapKey(key), action == GLFW_PRESS);
  });
  glfwSetCursorPosCallback(w, [](GLFWwindow* win, double x, double y) {
    auto* l = listenerOf(win);
    if (!l) return;
    int ww = 0, wh = 0, fw = 0, fh = 0;
    glfwGetWindowSize(win, &ww, &wh);
    glfwGetFramebufferSize(win, &fw, &fh);
    // GLFW counts from the top left in window units. In an 800 x 600 window with a 1600 x 1200
    // framebuffer, a cursor at (100, 150) becomes (200, 900). A zero-sized window falls back to a
    // scale of 1 instead of dividing by zero.
    const double sx = ww > 0 ? static_cast<double>(fw) / ww : 1.0, sy = wh > 0 ? static_cast<double>(fh) / wh : 1.0;
    l->onMouseMove(x * sx, (wh - y) * sy);
  });
  glfwSetMouseButtonCallback(w, [](GLFWwindow* win, int button, int action, int) {
    if (auto* l = listenerOf(win)) l->onMouseButton(button, action == GLFW_PRESS);
  });
  glfwSetScrollCallback(w, [](GLFWwindow* win, double, double dy) {
    if (auto* l = listenerOf(win)) l->onScroll(dy);
  });
  return ctx;
}

WindowContext::~WindowContext() {
  // GLFW stays initialised for the process (as the headless EGL display does): terminating it
  // unloads the GL driver, and a later window would load it again.
  if (window_) glfwDestroyWindow(static_cast<GLFWwindow*>(window_));
}

bool WindowContext::shouldClose() const { return glfwWindowShouldClose(static_cast<GLFWwindow*>(window_)); }
void WindowContext::requestClose() { glfwSetWindowShouldClose(static_cast<GLFWwindow*>(window_), GLFW_TRUE); }
// The listener's methods run inside this call, on the calling thread.
void WindowContext::pollEvents() { glfwPollEvents(); }
void WindowContext::present() { glfwSwapBuffers(static_cast<GLFWwindow*>(window_)); }

bool WindowContext::makeCurrent() {
  glfwMakeContextCurrent(static_cast<GLFWwindow*>(window_));
  // glfwMakeContextCurrent returns nothing, so success is checked by asking which context is
  // current.
  return glfwGetCurrentContext() == window_;
}

std::string WindowContext::rendererName() const {
  const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  return name ? name : "?";
}
void WindowContext::setTitle(const std::string& title) {
  glfwSetWindowTitle(static_cast<GLFWwindow*>(window_), title.c_str());
}
double WindowContext::time() const { return glfwGetTime(); }

int WindowContext::width() const {
  int w = 0, h = 0;
  glfwGetFramebufferSize(static_cast<GLFWwindow*>(window_), &w, &h);
  return w;
}

int WindowContext::height() const {
  int w = 0, h = 0;
  glfwGetFramebufferSize(static_cast<GLFWwindow*>(window_), &w, &h);
  return h;
}

// Needs to run before `present`, because a swap leaves the back buffer's contents undefined.
void WindowContext::readPixels(std::vector<std::uint8_t>& rgba) { readFramebuffer(0, width(), height(), rgba, rows_); }

}  // namespace render_gl
