#pragma once
// lxSync: mirrors the local pose of every node carrying `syncTagName` into one JSON document kept on
// an HTTP server under `serverContextName`, and merges the changes other instances make.
//
// Writes carry an optimistic version check; changes from elsewhere arrive through a long-polling
// listen request. Everything happens from update() and the routines it starts; HTTP completions are
// delivered by the world's HttpService on the main thread.
//
// Wire format. A job is a JSON array with one command object:
//   read    [{"cmd":"get","relPath":"<context>.txt"}]
//   listen  [{"cmd":"get","relPath":"<context>.txt", "cometHeader":<version field>}]
//   write   [{"cmd":"set","relPath":"<context>.txt", "assertHeader":<version field>, "data":"<document>"}]
// sent to <base>/server_job.php as field "plainJobs" or, signed, "hashJobs" plus "hash" =
// sha256(job + salt + secret) in lower-case hex. The version field is the decimal version padded with
// spaces to 11 characters; a stored document is the version field followed by the serialised scene.
// Answers: "success:" + version field + scene for reads, "success" / "ver_err" / other for writes.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/behaviour.h"
#include "platform/http.h"
#include "platform/routine.h"

namespace engine {
class Node;
}

class lxSync : public engine::Behaviour {
 public:
  enum class HttpMethod { Automatic = 0, Get = 1, Post = 2 };
  enum class SecurityOption { unsecureLocalHashedServer = 0, hashed = 1, unsecure = 2 };

  // How one job travels: method, address and form fields (the GET address carries the fields).
  struct ServerRequest {
    engine::HttpMethod method = engine::HttpMethod::Get;
    std::string url;
    std::vector<engine::HttpFormField> form;
    bool signedJob = false;
  };

  bool logEvents = false;
  bool useLocalUrl = true;
  std::string localUrl = "http://127.0.0.1:8080/lxSync";
  std::string serverUrl = "http://127.0.0.1:8080/lxSync";
  std::string serverContextName = "gallery";
  HttpMethod httpMethod = HttpMethod::Automatic;
  // Deployment secret shared with the server; never logged.
  std::string serverSecret = "replace-with-a-secret";
  bool preferServerDataOverLocal = true;
  std::string syncTagName = "lxSynced";
  SecurityOption security = SecurityOption::hashed;
  // The 12-character salt the server appends before the secret when it checks a signature.
  std::string serverSalt = "salt-default";
  // Under Automatic, a GET whose address would be longer than this goes by POST instead, because
  // servers refuse overlong request lines (commonly 8 KiB). 0 turns the address check off.
  std::size_t maxGetUrlLength = 8000;
  // Jobs above this many characters go by POST under Automatic.
  static constexpr std::size_t kAutomaticPostThreshold = 7000;

  bool initialServerCheckStarted = false;
  bool initialServerCheckCompleted = false;
  int lastVersion = 0;
  bool lastVersionInvalid = false;
  std::string lastServerJson;
  std::string lastSyncedJsonGuess;
  std::string lastJsonSentToServer;
  bool serverStuffChanged = false;
  bool listeningForUpdates = false;
  bool waitingForWrite = false;

  // One step of the sync logic; update() calls it every frame.
  void lxSync_Sync();
  // Read (version 0) or listen for a version other than `version`.
  engine::Routine lxSync_GetDataFromURL(int version);
  // Write `data` on top of `version`.
  engine::Routine lxSync_saveToServer(std::string data, int version);

  // The tagged nodes' local poses as the document text.
  std::string serializeData();
  // Applies the poses found in `jsonText` to the tagged nodes of the same names.
  void unserializeAndMerge(std::string_view jsonText);
  // Sends `jobSpec` to the server and returns the request in flight.
  std::shared_ptr<engine::HttpRequest> createServerJob(const std::string& jobSpec);
  // The request createServerJob would send, without sending it.
  ServerRequest describeServerJob(const std::string& jobSpec) const;

  std::string readJob() const;
  std::string listenJob(int version) const;
  std::string writeJob(std::string_view data, int version) const;
  const std::string& baseUrl() const { return useLocalUrl ? localUrl : serverUrl; }
  bool signsJobs() const;

  static std::string sha256(std::string_view text);
  // JavaScript-style escape() over UTF-16 code units; see the wire format above.
  static std::string escape_uri(std::string_view text);
  static std::string substr(std::string_view s, int b, int e);
  static std::string versionToString(int v);
  // Integer with optional surrounding spaces; otherwise logs "intParse ERR <text>" and yields 0.
  static int intParse(std::string_view text, bool* ok = nullptr);
  void doLog(std::string_view msg) const;

  // A read or listen answer taken apart: "success:" + 11-character version field + document.
  struct ReadAnswer {
    bool ok = false;
    int version = 0;
    std::string body;
    // Why an answer starting with "success:" was refused; empty for any other answer.
    std::string problem;
  };
  static ReadAnswer parseReadAnswer(std::string_view text);

  // Outstanding plain reads (initial read and version refreshes).
  int readsOutstanding() const { return _readsOutstanding; }

 protected:
  void start() override;
  void update() override;

 private:
  void serializeInto(std::string& out);
  static void appendFloat(std::string& out, float v);
  static void appendName(std::string& out, std::string_view name);

  int _readsOutstanding = 0;
  std::uint64_t _writesStarted = 0;
  std::string _local;
  // Scratch for the tagged nodes: filled at the start of a serialisation or a merge and emptied at
  // its end (keeping its capacity), so no pointer in it outlives the call.
  std::vector<engine::Node*> _tagged;
};
