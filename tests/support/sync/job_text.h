#pragma once
// Recovers the job text and fields of a request the sync client built, for either method.

#include <string>

#include "platform/http.h"
#include "request_fields.h"

inline lxsyncserver::Fields fieldsOf(const engine::HttpRequest& r) {
  if (r.method() == engine::HttpMethod::Post) {
    lxsyncserver::Fields f;
    for (const auto& field : r.form()) f.emplace_back(field.name, field.value);
    return f;
  }
  std::size_t q = r.url().find('?');
  if (q == std::string::npos) return {};
  return lxsyncserver::parseFields(std::string_view(r.url()).substr(q + 1), &lxsyncserver::decodeEscaped);
}

inline std::string jobOf(const engine::HttpRequest& r) {
  auto f = fieldsOf(r);
  if (const std::string* j = lxsyncserver::findField(f, "hashJobs")) return *j;
  if (const std::string* j = lxsyncserver::findField(f, "plainJobs")) return *j;
  return {};
}
