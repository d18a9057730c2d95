#pragma once
// Swaps the main textures of a list of materials for the device's system language: a material named
// m gets the texture resource folder/m of the language's folder, falling back to the resource m.
// Runs once when its node wakes, with the language the devices service reports.

#include <memory>
#include <string>
#include <vector>

#include "platform/behaviour.h"
#include "platform/input.h"

namespace engine {
class Material;
}

namespace Luxmere {

class LanguageSupport : public engine::Behaviour {
 public:
  struct Translation {
    engine::SystemLanguage Language = engine::SystemLanguage::English;
    std::string TextureFolder;
  };

  LanguageSupport() = default;
  LanguageSupport(const LanguageSupport& o)
      : engine::Behaviour(o), Translations(o.Translations), Materials(o.Materials) {}

  std::vector<Translation> Translations;
  std::vector<std::shared_ptr<engine::Material>> Materials;
  std::string _curFolder;

  void UpdateLanguage(engine::SystemLanguage lang);

 protected:
  void awake() override;
};

}  // namespace Luxmere
