#pragma once
// The painting-scene effects' component types for scene files.
//
// Settings are the components' own fields under their own names. The particle system's simulation
// settings sit beside its own (TimeScale, Gravity, ...). Lists with no list form in scene files are
// written as text: LanguageSupport's "Translations" as "German:de, French:fr" (a system language's
// name and its texture folder per entry), LxSetGlobalShaderParam's "cmd" and "cmdBool" as entries
// separated by ";". AnimateEyes takes its overlays from its children and eyePair1..8.

namespace scenefx {

void registerSceneFxComponents();

}  // namespace scenefx
