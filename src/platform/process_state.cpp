/*
 * Keeps a list of named reset functions in registration order and runs them together, clearing the
 * log last.
 */
#include "platform/process_state.h"

#include <utility>

#include "platform/log.h"

namespace engine {

namespace {
struct Entry {
  // A view, not a copy: the caller's text must outlive the list.
  std::string_view name;
  ProcessReset reset;
};

// Function-local, so registrations from other files' static initialisers find it constructed.
std::vector<Entry>& entries() {
  static std::vector<Entry> e;
  return e;
}
}  // namespace

bool registerProcessReset(std::string_view name, ProcessReset reset) {
  for (Entry& e : entries())
    if (e.name == name) {
      e.reset = reset;
      return true;
    }
  entries().push_back(Entry{name, reset});
  return true;
}

void resetProcessState() {
  // A reset must not register a new name, since growing the vector would invalidate this loop.
  for (const Entry& e : entries())
    if (e.reset) e.reset();
  Log::clear();
}

std::vector<std::string_view> processResetNames() {
  std::vector<std::string_view> out;
  for (const Entry& e : entries()) out.push_back(e.name);
  return out;
}

}  // namespace engine
