// The cardboard viewer's profile: what --viewer accepts, the distortion it describes and where the
// lens centres fall on the phone's screen. The pass itself is covered by the reference images.

#include "render_gl/lens_distortion.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "render_options.h"

namespace {

using render_gl::ViewerProfile;

// One row of the table: a text and what parsing it must give. With ok false the remaining fields
// are never read, and with on false the three numbers are not, so such rows fill them with zeros.
struct ProfileCase {
  const char* text;
  bool ok;
  bool on;
  float k1, k2, separation;
};

class ViewerProfileText : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ViewerProfileText, ParsesNamesAndNumbersAndRefusesTheRest) {
  const ProfileCase& c = GetParam();
  // Starts from a filled profile, so that "off" has something to clear and a refused text
  // something it could wrongly overwrite.
  std::optional<ViewerProfile> p = ViewerProfile::cardboardV2();
  std::string error;
  ASSERT_EQ(render_gl::parseViewerProfile(c.text, &p, &error), c.ok) << c.text << ": " << error;
  if (!c.ok) {
    // The message must quote the refused text in single quotes; for the empty text that means two
    // quotes side by side.
    EXPECT_NE(error.find(std::string("'") + c.text + "'"), std::string::npos) << error;
    EXPECT_EQ(p->name, "cardboard-v2") << "a refused text changes nothing";
    return;
  }
  ASSERT_EQ(p.has_value(), c.on) << c.text;
  // After "off" the optional is empty, so the reads below must not be reached.
  if (!c.on) return;
  EXPECT_FLOAT_EQ(p->k1, c.k1);
  EXPECT_FLOAT_EQ(p->k2, c.k2);
  EXPECT_FLOAT_EQ(p->interLensDistance, c.separation);
}

// Blanks around numbers and a negative coefficient are accepted; a wrong count, an empty field,
// nan, a k1 of 5 or a separation of 0.5 is refused. Cases are named by index because the texts
// hold characters a test name may not, so a row inserted midway renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, ViewerProfileText,
                         ::testing::Values(ProfileCase{"off", true, false, 0, 0, 0},
                                           ProfileCase{"cardboard-v1", true, true, 0.441f, 0.156f, 0.06f},
                                           ProfileCase{"cardboard-v2", true, true, 0.34f, 0.55f, 0.064f},
                                           ProfileCase{"0.3,0.2,0.062", true, true, 0.3f, 0.2f, 0.062f},
                                           ProfileCase{" -0.1, 0.05 , 0.06", true, true, -0.1f, 0.05f, 0.06f},
                                           ProfileCase{"0.3,0.2", false, false, 0, 0, 0},
                                           ProfileCase{"0.3,0.2,0.06,1", false, false, 0, 0, 0},
                                           ProfileCase{"0.3,x,0.06", false, false, 0, 0, 0},
                                           ProfileCase{"0.3,0.2,0.5", false, false, 0, 0, 0},
                                           ProfileCase{"5,0.2,0.06", false, false, 0, 0, 0},
                                           ProfileCase{"0.3,,0.06", false, false, 0, 0, 0},
                                           ProfileCase{"nan,0,0.06", false, false, 0, 0, 0},
                                           ProfileCase{"", false, false, 0, 0, 0},
                                           ProfileCase{"cardboard", false, false, 0, 0, 0}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ViewerProfile, DistortionGrowsWithTheRadiusAsTheCoefficientsSay) {
  const ViewerProfile p = ViewerProfile::cardboardV1();
  EXPECT_FLOAT_EQ(render_gl::distortionFactor(p, 0.0f), 1.0f);
  // The factor is 1 + k1 r² + k2 r⁴: at r = 0.5 that is 1 + 0.11025 + 0.00975 = 1.12.
  EXPECT_FLOAT_EQ(render_gl::distortionFactor(p, 0.5f), 1.0f + 0.441f * 0.25f + 0.156f * 0.0625f);
  EXPECT_LT(render_gl::distortionFactor(p, 0.3f), render_gl::distortionFactor(p, 0.6f));
}

TEST(ViewerProfile, LensCentresSitTheirSeparationApartAboutTheMiddle) {
  const ViewerProfile p = ViewerProfile::cardboardV1();
  // The tour's phone: 1920 pixels across at 440.6 per inch, 110.7 mm.
  const float screen = 1920.0f / 440.6f * 0.0254f;
  // A fraction of the eye's half, counted from the outer edge. Here each half is about 55.3 mm and
  // the centre lies 30 mm from the middle, so left is about 0.458.
  const float left = render_gl::lensCentreInLeftEye(p, screen);
  const float eye = screen * 0.5f;
  // From the left lens centre to the middle of the screen, and mirrored for the right: 60 mm apart.
  EXPECT_NEAR((1.0f - left) * eye * 2.0f, 0.06f, 1e-5f);
  EXPECT_LT(left, 0.5f) << "a screen wider than the lenses: the centres lie inward of each half";
  EXPECT_FLOAT_EQ(render_gl::lensCentreInLeftEye(p, 0.0f), 0.5f) << "unknown screen size";
  // Half of 61 mm is 30.5 mm, so the plain result would be about 0.016; the lower bound of 0.1
  // takes over.
  EXPECT_GE(render_gl::lensCentreInLeftEye(p, 0.061f), 0.1f) << "kept on the eye's half";
}

TEST(ViewerOption, DefaultsToTheFirstViewerAndCanBeTurnedOff) {
  gallery_app::RenderOptions o;
  ASSERT_TRUE(o.viewer.has_value());
  EXPECT_EQ(o.viewer->name, "cardboard-v1");
  const char* off[] = {"gallery", "--viewer", "off"};
  // Index of the option within the arguments, put back to 1 before each later call so that it
  // starts at --viewer again. The result is 1 for an option taken and -1 for one refused.
  int i = 1;
  std::string error;
  EXPECT_EQ(gallery_app::parseRenderOption(3, off, i, o, error), 1);
  EXPECT_FALSE(o.viewer.has_value());
  const char* bad[] = {"gallery", "--viewer", "1,2"};
  i = 1;
  EXPECT_EQ(gallery_app::parseRenderOption(3, bad, i, o, error), -1);
  EXPECT_NE(error.find("--viewer"), std::string::npos) << error;
  // The count passed is 2, so no value follows the option.
  const char* missing[] = {"gallery", "--viewer"};
  i = 1;
  EXPECT_EQ(gallery_app::parseRenderOption(2, missing, i, o, error), -1);
}

}  // namespace
