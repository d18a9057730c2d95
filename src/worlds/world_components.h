#pragma once
// What content may use to build painting worlds from its files:
//
//   mesh generator "tunnel"   {"length": 5}: the portal's tunnel (tunnelMesh)
//   mesh generator "skyDome"  {"distance": 400, "quality": 64}: a whole sphere (skyDomeMesh)
//   component "PaintingWorld" the closed world of a painting (painting_world.h): "image",
//                             "layer0" ... "layer7" (back to front), "model" (a glTF world),
//                             "eye", "eyeHeight", "horizon", "sky", "ground", "layers"

namespace worlds {

// Registers the generators and the component (again after a process reset).
void registerWorldTypes();

}  // namespace worlds
