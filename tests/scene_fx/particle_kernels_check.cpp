// Prints the kernel workload's hash for each code path this build and processor have, one
// "path hash" line each; for comparing builds (the WebAssembly one against the native one).
#include <cinttypes>
#include <cstdio>
#include <initializer_list>

#include "scene_fx/mesh_particle_kernels.h"
#include "scene_fx/particle_kernels_workload.h"

int main() {
  for (const char* isa : {mesh_particle_kernels::baselineIsaName(), "avx2", "avx512"}) {
    if (!mesh_particle_kernels::selectIsa(isa)) continue;
    std::printf("%s %016" PRIx64 "\n", isa, particle_kernels_check::workloadHash());
  }
  return 0;
}
