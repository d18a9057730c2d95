#pragma once
// The engine's own component types for scene files (renderers, colliders, camera, audio source,
// text), and the engine's conditions for "activeIf" ("headsetPresent").

namespace engine {

void registerPlatformComponents();

}  // namespace engine
