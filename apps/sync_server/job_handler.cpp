/*
 * Turns the form fields of a sync request into an answer text, or into a watch on the store that a
 * later change answers. A request passes admitJob, which settles the job text and whether it may
 * be used, then parseJob, which checks its shape, and then JobHandler::start, which runs it on the
 * store. The first two stages report a refusal through an ok flag and an error text, and start
 * puts "error: " in front. A listen that start leaves held is finished by answerListen or
 * answerListenTimeout, while handle does the whole round on the calling thread.
 */
#include "job_handler.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

namespace lxsyncserver {
namespace {

// Numbers written with a fraction, such as 3.0, are refused along with anything outside 0 to
// 2147483647. An unsigned value too big for long long turns negative in the conversion and fails
// the same range check.
std::optional<int> readVersion(const nlohmann::json& v) {
  if (!v.is_number_integer()) return std::nullopt;
  auto n = v.get<long long>();
  if (n < 0 || n > 2147483647LL) return std::nullopt;
  return static_cast<int>(n);
}

bool isHex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace

// The length covers the extension, so 1 to 96 characters may stand before ".txt", and ".txt" alone
// is refused. No dot or slash passes in that front part, so "a.b.txt" and "../a.txt" both fail and
// a name cannot lead out of a folder.
bool isValidRelPath(std::string_view p) {
  constexpr std::string_view kExt = ".txt";
  if (p.size() <= kExt.size() || p.size() > 100 || p.substr(p.size() - kExt.size()) != kExt) return false;
  for (char c : p.substr(0, p.size() - kExt.size()))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

std::string jobSignature(std::string_view job, std::string_view salt, std::string_view secret) {
  std::string input;
  input.reserve(job.size() + salt.size() + secret.size());
  input.append(job).append(salt).append(secret);
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha256(), nullptr);
  OPENSSL_cleanse(input.data(), input.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(64, '0');
  for (int i = 0; i < 32; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  return out;
}

JobParse parseJob(std::string_view text, std::size_t maxDocumentBytes) {
  JobParse r;
  nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) {
    r.error = "job is not JSON";
    return r;
  }
  if (!doc.is_array() || doc.size() != 1 || !doc[0].is_object()) {
    r.error = "job must be an array with one command object";
    return r;
  }
  const nlohmann::json& c = doc[0];
  auto cmd = c.find("cmd");
  auto rel = c.find("relPath");
  if (cmd == c.end() || !cmd->is_string()) {
    r.error = "job has no cmd";
    return r;
  }
  if (rel == c.end() || !rel->is_string() || !isValidRelPath(rel->get_ref<const std::string&>())) {
    r.error = "relPath must be a plain name of letters, digits, _ and - ending in .txt";
    return r;
  }
  r.job.cmd = cmd->get<std::string>();
  r.job.relPath = rel->get<std::string>();
  if (r.job.cmd == "get") {
    if (auto it = c.find("cometHeader"); it != c.end()) {
      // A cometHeader that is present but unusable, null included, is refused; treating it as
      // absent would turn a listen into a plain get.
      r.job.cometHeader = readVersion(*it);
      if (!r.job.cometHeader) {
        r.error = "cometHeader must be a version number";
        return r;
      }
    }
  } else if (r.job.cmd == "set") {
    if (auto it = c.find("assertHeader"); it != c.end()) {
      r.job.assertHeader = readVersion(*it);
      if (!r.job.assertHeader) {
        r.error = "assertHeader must be a version number";
        return r;
      }
    }
    auto data = c.find("data");
    if (data == c.end() || !data->is_string()) {
      r.error = "set needs data";
      return r;
    }
    // The limit counts the bytes of the decoded string, so an escaped newline in the JSON counts
    // as one.
    if (data->get_ref<const std::string&>().size() > maxDocumentBytes) {
      r.error = "document larger than " + std::to_string(maxDocumentBytes) + " bytes";
      return r;
    }
    r.job.data = data->get<std::string>();
  } else {
    r.error = "unknown cmd";
    return r;
  }
  r.ok = true;
  return r;
}

namespace {

// The caller must have checked hash with isHex64, because the comparison reads 64 bytes from it.
// CRYPTO_memcmp takes the same time wherever the first difference lies.
bool signatureMatches(const std::string& job, const std::string& hash, const ServerConfig& config) {
  std::string given = hash;
  for (char& ch : given)
    if (ch >= 'A' && ch <= 'F') ch = static_cast<char>(ch - 'A' + 'a');
  std::string expected = jobSignature(job, config.salt, config.secret);
  return CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

}  // namespace

Admission admitJob(const Fields& fields, const ServerConfig& config, const Fields* standard) {
  Admission a;
  const std::string* hashed = findField(fields, "hashJobs");
  const std::string* plain = findField(fields, "plainJobs");
  if (hashed && plain) {
    a.error = "send either hashJobs or plainJobs";
    return a;
  }
  if (hashed) {
    const std::string* hash = findField(fields, "hash");
    if (!hash || !isHex64(*hash)) {
      a.error = "hashJobs needs a 64-digit hash";
      return a;
    }
    // Without a secret the digest would depend on the job and the salt alone and would prove
    // nothing about the sender.
    if (config.secret.empty()) {
      a.error = "signed jobs are not accepted (no secret configured)";
      return a;
    }
    if (signatureMatches(*hashed, *hash, config)) {
      a.ok = true;
      a.job = *hashed;
      return a;
    }
    // The digest covers exact bytes, so a "+" read as a space changes it. The second reading has
    // to pass the same checks, and the job text returned is then its own.
    if (standard) {
      const std::string* otherJob = findField(*standard, "hashJobs");
      const std::string* otherHash = findField(*standard, "hash");
      if (otherJob && otherHash && isHex64(*otherHash) && !findField(*standard, "plainJobs") &&
          signatureMatches(*otherJob, *otherHash, config)) {
        a.ok = true;
        a.job = *otherJob;
        return a;
      }
    }
    a.error = "bad signature";
    return a;
  }
  if (plain) {
    if (!config.acceptUnsigned) {
      a.error = "unsigned jobs are not accepted";
      return a;
    }
    a.ok = true;
    a.job = *plain;
    return a;
  }
  a.error = "no job";
  return a;
}

std::string JobHandler::answerListen(const SyncStore::Document& doc) const {
  if (!doc.ok()) return "error: " + doc.error;
  if (doc.version == 0 && doc.text.empty()) return "success:" + versionField(0);
  return "success:" + doc.text;
}

std::string JobHandler::answerListenTimeout(const std::string& relPath) { return answerListen(store_.get(relPath)); }

JobHandler::Start JobHandler::start(const Fields& fields, const SyncStore::Watcher& onChange, const Fields* standard,
                                    bool mayBlock) {
  Start s;
  s.summary.kind = "-";
  auto finish = [&s](std::string answer) {
    // The log gets 19 characters of a "success:" answer, the prefix and 11 more, and up to 200 of
    // any other. This has to happen before answer is moved away.
    s.summary.result = answer.substr(0, answer.rfind("success:", 0) == 0 ? 19 : 200);
    s.answer = std::move(answer);
    return std::move(s);
  };
  Admission a = admitJob(fields, config_, standard);
  if (!a.ok) return finish("error: " + a.error);
  JobParse p = parseJob(a.job, config_.maxDocumentBytes);
  if (!p.ok) return finish("error: " + p.error);
  const Job& job = p.job;
  if (!store_.ready()) return finish("error: the store is not ready yet");
  // Deferral comes before the store is asked to read or write, so the caller can run start again
  // with mayBlock true.
  if (!mayBlock && (job.cmd == "set" || store_.readsMayBlock())) {
    s.deferred = true;
    return s;
  }
  s.summary.name = job.relPath;
  if (job.cmd == "get") {
    s.summary.kind = job.cometHeader ? "listen" : "get";
    if (!job.cometHeader) return finish(answerListen(store_.get(job.relPath)));
    SyncStore::Document now;
    s.watchId = store_.watch(job.relPath, *job.cometHeader, onChange, now);
    // A zero id means that no watch is held and now already carries the answer.
    if (s.watchId == 0) return finish(answerListen(now));
    s.relPath = job.relPath;
    s.summary.result = "held";
    return s;
  }
  s.summary.kind = "set";
  SyncStore::SetResult r = store_.set(job.relPath, job.assertHeader, *job.data);
  switch (r.outcome) {
    case SyncStore::SetOutcome::Stored: return finish("success");
    case SyncStore::SetOutcome::VersionMismatch: return finish("ver_err");
    case SyncStore::SetOutcome::Invalid:
    case SyncStore::SetOutcome::WriteFailed: return finish("error: " + r.message);
  }
  return finish("error: internal");
}

std::string JobHandler::handle(const Fields& fields, const Fields* standard) {
  Start s = start(
      fields, [](const SyncStore::Document&) {}, standard);
  if (s.answer) return *s.answer;
  // A blocking caller: give the watch back and wait on the store instead.
  store_.unwatch(s.watchId);
  // No answer from start means a held listen, as mayBlock is true here, so this second pass over
  // the same fields succeeds again and cometHeader is set.
  JobParse p = parseJob(admitJob(fields, config_, standard).job, config_.maxDocumentBytes);
  return answerListen(store_.waitForChange(p.job.relPath, *p.job.cometHeader, config_.hold));
}

}  // namespace lxsyncserver
