#pragma once
// The input layer's component types for scene files.

namespace Luxmere {

void registerInputComponents();

}  // namespace Luxmere
