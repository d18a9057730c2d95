/*
 * Picks a texture folder for a language and reloads the main texture of each listed material from
 * it, skipping the work when the folder is unchanged.
 */
#include "scene_fx/language_support.h"

#include "platform/log.h"
#include "platform/material.h"
#include "platform/texture.h"
#include "platform/world.h"
#include "scene_fx/texture_resources.h"

namespace Luxmere {

void LanguageSupport::awake() { UpdateLanguage(world().service<engine::Input>().systemLanguage()); }

void LanguageSupport::UpdateLanguage(engine::SystemLanguage lang) {
  std::string folder;
  // The last matching entry wins. Without a match the folder stays empty, which equals the initial
  // _curFolder, so the materials keep their textures at wake.
  for (const Translation& t : Translations)
    if (t.Language == lang) folder = t.TextureFolder + "/";
  if (folder == _curFolder) return;
  _curFolder = folder;
  for (const auto& m : Materials) {
    if (!m) continue;
    auto tex = scenefx::TextureResources::load(folder + m->name);
    if (!tex) {
      engine::Log::warning("UpdateLanguage() Missing resource: " + folder + m->name);
      tex = scenefx::TextureResources::load(m->name);
      if (!tex) engine::Log::warning("UpdateLanguage() Missing resource: " + m->name);
    }
    if (tex) m->setMainTexture(tex);
  }
}

}  // namespace Luxmere
