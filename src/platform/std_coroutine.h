#pragma once
// The standard coroutine types. A library with only the Coroutines TS (libc++ 13, as in Debian's
// Emscripten) gets the TS's types under the standard names; they are the same machinery.

#if __has_include(<coroutine>)
#include <coroutine>
#else
#include <experimental/coroutine>
namespace std {
using std::experimental::coroutine_handle;
using std::experimental::coroutine_traits;
using std::experimental::noop_coroutine;
using std::experimental::suspend_always;
using std::experimental::suspend_never;
}  // namespace std
#endif
