/*
 * Runs one job end to end in a private cache: the plain number becomes an input job, the request
 * calls back into the member function, and the typed mesh comes out.
 */
#include "gencache/dimworldtest.h"

#include <string>

#include "platform/log.h"

namespace LxGen {

void Dimworldtest::Test() {
  // Declared first so that it is destroyed last, after the job handle into it.
  LxGCache cache;
  auto* p = cache.RegisterProcess<engine::Mesh, GenerateSphereArgs, std::int32_t>(
      "GenerateSphere", [this](const GenerateSphereArgs& args, const std::int32_t& a, ProcessMetrics& m) {
        return GenerateSphere(args, a, m);
      });
  Job job = p->CreateJob(GenerateSphereArgs(0.5f), std::int32_t(6));
  std::shared_ptr<const engine::Mesh> mesh = job.Request<engine::Mesh>();
  engine::Log::info("hi " + std::to_string(mesh ? mesh->vertexCount() : 0));
}

std::shared_ptr<const engine::Mesh> Dimworldtest::GenerateSphere(const GenerateSphereArgs& args, const std::int32_t& a,
                                                                 ProcessMetrics& outMetrics) {
  auto m = std::make_shared<engine::Mesh>();
  // Truncated towards zero: 6 * 0.5 gives 3.
  const int n = static_cast<int>(static_cast<float>(a) * args.Quality);
  m->vertices.assign(static_cast<std::size_t>(n > 0 ? n : 0), engine::Vec3(0, 0, 0));
  outMetrics.ByteSize = 4;
  return m;
}

}  // namespace LxGen
