// Merging documents: every document gives the same poses and the same log lines as the rules of
// the merge applied through the general JSON reader, whichever reader the merge uses for it.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/log.h"
#include "platform/world.h"
#include "sync/lx_sync.h"

namespace {

using engine::Log;
using engine::Node;
using engine::Vec3;

struct Pose {
  Vec3 pos, rot, scale;
};

// Compares stored bits rather than values, so -0 and 0 count as different and no rounding
// difference is tolerated.
bool sameBits(const Pose& a, const Pose& b) {
  // Copies the components one at a time, so the result does not depend on how Vec3 is laid out.
  auto bits = [](Vec3 v, std::uint32_t out[3]) {
    std::memcpy(out, &v.x, 4), std::memcpy(out + 1, &v.y, 4), std::memcpy(out + 2, &v.z, 4);
  };
  std::uint32_t x[9], y[9];
  bits(a.pos, x), bits(a.rot, x + 3), bits(a.scale, x + 6);
  bits(b.pos, y), bits(b.rot, y + 3), bits(b.scale, y + 6);
  return std::memcmp(x, y, sizeof x) == 0;
}

// Holds four tagged nodes and two ways to merge a document into them: reference() and the
// component itself. A test runs both from the same reset() state and compares poses and log lines.
class SyncMerge : public testing::Test {
 protected:
  void SetUp() override {
    sync = world.createNode("sync")->addComponent<lxSync>();
    sync->logEvents = true;
    // The last two names need care from a reader: one has two-byte UTF-8 letters, the other has
    // quotes that are escaped in JSON.
    for (const char* name : {"A", "B", "\xC3\x9Cn\xC3\xAF", "say \"hi\""}) {
      Node* n = world.createNode(name);
      n->setTag("lxSynced");
      nodes.push_back(n);
    }
  }
  void reset() {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      // Positions start at 7, 8, 9 and 10, so a node that should stay untouched is told apart from
      // one that received a pose, and from its neighbours.
      nodes[i]->setLocalPosition({7.0f + i, 7, 7});
      nodes[i]->setLocalEulerAngles({0, 10, 0});
      nodes[i]->setLocalScale({1, 1, 1});
    }
  }
  std::vector<Pose> poses() const {
    std::vector<Pose> out;
    for (Node* n : nodes) out.push_back({n->localPosition(), n->localEulerAngles(), n->localScale()});
    return out;
  }
  std::vector<std::string> logLines() const {
    std::vector<std::string> out;
    for (const auto& e : Log::entries()) out.push_back(e.text);
    return out;
  }
  // The merge's rules written out with engine::parseJson.
  void reference(const std::string& text) {
    // Logging through the component's own doLog gives these lines the same form as its own.
    auto log = [&](const std::string& line) { sync->doLog(line); };
    std::string error;
    auto doc = engine::parseJson(text, &error);
    if (!doc) return log("sync from server ignored, document is not JSON: " + error);
    if (!doc->is_object()) return log("sync from server ignored, document is not a JSON object");
    // Reads exactly three numbers; a missing key, another length or a number that jsonToFloat
    // refuses makes it false.
    auto vec = [](const engine::Json& entry, const char* key, Vec3& out) {
      auto it = entry.find(key);
      if (it == entry.end() || !it->is_array() || it->size() != 3) return false;
      return engine::jsonToFloat((*it)[0], out.x) && engine::jsonToFloat((*it)[1], out.y) &&
             engine::jsonToFloat((*it)[2], out.z);
    };
    // The loop runs over nodes, not entries: the log follows node order, and keys without a node
    // pass without a line.
    for (Node* n : nodes) {
      auto it = doc->find(n->name());
      if (it == doc->end()) {
        log("warning, not found, tried to sync " + n->name());
        continue;
      }
      // Values land in locals first, so an entry with a good pos but a bad scale moves nothing.
      Vec3 p, r, s;
      if (!it->is_object() || !vec(*it, "pos", p) || !vec(*it, "rot", r) || !vec(*it, "scale", s)) {
        log("warning, malformed entry skipped (needs pos, rot and scale as three numbers each) " + n->name());
        continue;
      }
      n->setLocalPosition(p);
      n->setLocalEulerAngles(r);
      n->setLocalScale(s);
    }
  }

  engine::World world;
  lxSync* sync = nullptr;
  std::vector<Node*> nodes;
};

std::string entry(const std::string& name, const std::string& pos, const std::string& rot = "[0,0,0]",
                  const std::string& scale = "[1,1,1]") {
  return "\"" + name + "\":{\"pos\":" + pos + ",\"rot\":" + rot + ",\"scale\":" + scale + "}";
}

TEST_F(SyncMerge, EveryDocumentGivesWhatTheGeneralReaderGives) {
  // The name with quotes is written here already JSON-escaped, because entry() pastes names in as
  // they are.
  const std::string u = "\xC3\x9Cn\xC3\xAF", q = "say \\\"hi\\\"";
  std::vector<std::string> docs = {
      "{" + entry("A", "[1,2,3]", "[0,90,0]", "[2,2,2]") + "," + entry("B", "[4,5,6]") + "," +
          entry(u, "[0.5,-1e-05,3E2]") + "," + entry(q, "[1.25,0,0]") + "}",
      " {\n \"A\" : { \"pos\" : [ 1 , 2 , 3 ] ,\t\"rot\":[0,0,0],\"scale\":[1,1,1] } }\r\n",
      "{" + entry("A", "[1,1,1]") + "," + entry("A", "[2,2,2]") + "}",  // the last of duplicates
      R"({"A":{"pos":[1,1,1],"rot":[0,0,0],"scale":[1,1,1],"pos":[3,3,3]}})",
      "{" + entry("A", "[-0,-0.0,0]") + "," +
          entry("B", "[9007199254740993,18446744073709551615,-9223372036854775808]") + "}",
      "{" + entry("A", "[123456789012345678901234567890,1,1]") + "}",  // beyond 64-bit integers
      "{" + entry("A", "[1e400,1,1]") + "}",
      "{" + entry("A", "[1e39,1,1]") + "," + entry("B", "[3.4028235e38,-3.4028235e38,1.17549435e-38]") + "}",
      "{" + entry("\\u0041", "[5,5,5]") + "," + entry("B", "[1,2,3]") + "}",
      "{" + entry("\\ud800", "[5,5,5]") + "}",  // a lone surrogate
      "{" + entry("A\xFF", "[5,5,5]") + "}",    // not UTF-8
      "\xEF\xBB\xBF{" + entry("A", "[5,5,5]") + "}",
      "{" + entry("A", "[1,2,3]") + "} x",
      "{" + entry("A", "[1,2,3]") + ",}",
      "[1,2,3]",
      "",
      "{}",
      R"({"A":{"pos":[1,2,3],"rot":[0,0,0],"scale":[1,1,1],"extra":{"k":[true,null]}}})",
      R"({"A":{"pos":[1,true,3],"rot":[0,0,0],"scale":[1,1,1]},"B":{"pos":[1,2],"rot":[0,0,0],"scale":[1,1,1]}})",
      R"({"A":[1,2,3],"B":{"pos":{"x":1},"rot":[0,0,0],"scale":[1,1,1]}})",
      "{" + entry("A", "[1,2,3]") + ",\"deep\":" + std::string(40, '[') + std::string(40, ']') + "}",
      "{" + entry("A", "[1,2,3]") + ",\"deeper\":" + std::string(70, '[') + std::string(70, ']') + "}",
  };
  // Random scenes as the sync writes them, and with bytes dropped or changed.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> d(-400.0f, 400.0f);
  for (int k = 0; k < 30; ++k) {
    for (Node* n : nodes) {
      // The factors give y values down to tiny fractions and z values up to 4e7, so that numbers
      // in exponent form appear in the text.
      n->setLocalPosition({d(rng), d(rng) * 1e-4f, d(rng) * 1e5f});
      n->setLocalEulerAngles({d(rng), d(rng), d(rng)});
      n->setLocalScale({d(rng) / 100, 1, 2});
    }
    std::string doc = sync->serializeData();
    // Of every three documents one stays whole, one loses a byte and one has a byte overwritten
    // from a set of twelve, mostly characters that matter to JSON syntax.
    if (k % 3 == 1) doc.erase(rng() % doc.size(), 1);
    if (k % 3 == 2) doc[rng() % doc.size()] = "0,.e-[]{}\" x"[rng() % 12];
    docs.push_back(doc);
  }
  for (const std::string& doc : docs) {
    SCOPED_TRACE(doc.substr(0, 120));
    // The reference runs first from the reset state; the second reset keeps its poses from hiding
    // a merge that did nothing.
    reset();
    Log::clear();
    reference(doc);
    const auto wantPoses = poses();
    const auto wantLog = logLines();
    reset();
    Log::clear();
    sync->unserializeAndMerge(doc);
    const auto gotPoses = poses();
    // Log lines are compared in full and in order, so both readers must agree on the parse error
    // text too.
    ASSERT_EQ(logLines(), wantLog);
    for (std::size_t i = 0; i < nodes.size(); ++i) ASSERT_TRUE(sameBits(gotPoses[i], wantPoses[i])) << nodes[i]->name();
  }
}

}  // namespace
