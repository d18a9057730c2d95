#pragma once
// An HTTP transport for tests: it keeps every request it is given and answers only when a test
// completes the request itself (request->complete / fail), between world steps.

#include <memory>
#include <string>
#include <vector>

#include "platform/http.h"

class ScriptedTransport : public engine::HttpTransport {
 public:
  void start(std::shared_ptr<engine::HttpRequest> request, const engine::HttpSettings&) override {
    sent.push_back(std::move(request));
  }
  void poll() override {}
  std::size_t activeCount() const override {
    std::size_t n = 0;
    for (const auto& r : sent)
      if (!r->isDone()) ++n;
    return n;
  }
  std::vector<std::shared_ptr<engine::HttpRequest>> open() const {
    std::vector<std::shared_ptr<engine::HttpRequest>> out;
    for (const auto& r : sent)
      if (!r->isDone()) out.push_back(r);
    return out;
  }

  std::vector<std::shared_ptr<engine::HttpRequest>> sent;
};
