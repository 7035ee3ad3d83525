// The sample game's pictures as the build draws them: the character's
// animation over the room, its first frame drawn offscreen.
#include <gtest/gtest.h>

#include "render/picture.h"
#include "script/system_variables.h"
#include "support/gl_device_fixture.h"
#include "support/temp_dir.h"

namespace tovrik {
namespace {

constexpr int32_t kW = 1280, kH = 720;

struct Bgr {
  int b, g, r;
};
::testing::AssertionResult Near(const std::vector<uint8_t>& px, int x, int y, uint32_t rgb) {
  const uint8_t* p = px.data() + (size_t(y) * kW + size_t(x)) * 4;
  const int want[3] = {int(rgb & 0xFF), int((rgb >> 8) & 0xFF), int((rgb >> 16) & 0xFF)};
  for (int i = 0; i < 3; ++i)
    if (std::abs(p[i] - want[i]) > 3)
      return ::testing::AssertionFailure() << "(" << x << "," << y << ") is b" << int(p[0]) << " g"
                                           << int(p[1]) << " r" << int(p[2]) << ", want " << std::hex << rgb;
  return ::testing::AssertionSuccess();
}

TEST(SamplePictures, TheCharacterStandsInTheRoomAndBlinks) {
  test::GlDeviceFixture fixture(kW, kH);
  if (!fixture.Ok()) GTEST_SKIP() << fixture.Error();
  test::ScopedGameFolder folder(TOVRIK_SAMPLE_GAME "/");
  g_GraphicsDevice.Configure(kW, kH, u"test");
  InitSystemVariables();
  CreateTextureCache();
  {
    CPicture room, girl;
    ASSERT_EQ(room.Load(CFileID(u"bg\\room.png"), nullptr, 1, 0, 0), 0);
    ASSERT_EQ(girl.Load(CFileID(u"chara\\girl\\girl.anm"), nullptr, 1, 0, 0), 0);
    ASSERT_EQ(girl.Parts().size(), 2u);  // the frames and one eye
    EXPECT_EQ(girl.Parts()[1].kind, kPartEye);
    const std::vector<AnmFrame> frames = girl.Frames();
    for (const AnmSprite& s : frames[0].sprites) EXPECT_NE(s.texture, nullptr);

    GraphicsDevice& device = fixture.Device();
    gfx::GlDevice& gl = device.Gl();
    auto target = gfx::Texture::CreateRenderTarget(kW, kH, gfx::Format::kX8R8G8B8);
    auto draw = [&] {
      gl.SetRenderTarget(target);
      device.ClearScreen();
      device.SetViewport();
      device.SetViewProjection();
      gl.SetAlphaBlend(true);
      Matrix4 centre;
      SetIdentityMatrix(centre);
      centre.m[3][0] = float(kW) / kH / 2;
      centre.m[3][1] = 0.5f;
      gl.SetTransform(gfx::TransformKind::kWorld, centre.Data());
      room.Draw(gl);
      girl.Draw(gl);
      auto dest = gfx::Texture::Create(kW, kH, gfx::Format::kA8R8G8B8);
      EXPECT_TRUE(gl.ReadRenderTarget(*target, *dest));
      gfx::LockedRect lr;
      EXPECT_TRUE(dest->Lock(lr, nullptr, true));
      std::vector<uint8_t> px(lr.bits, lr.bits + size_t(kW) * kH * 4);
      dest->Unlock();
      return px;
    };
    // The canvas (320 x 640) sits at (480, 40); its eyes at (140, 155) and
    // (180, 155) of it.
    std::vector<uint8_t> px = draw();
    EXPECT_TRUE(Near(px, 5, 700, 0x6B4F37));    // the floor
    EXPECT_TRUE(Near(px, 300, 250, 0x9BCEEF));  // the window
    EXPECT_TRUE(Near(px, 640, 600, 0x3A6EA5));  // the dress
    EXPECT_TRUE(Near(px, 640, 110, 0x5A3A28));  // the hair
    EXPECT_TRUE(Near(px, 640, 250, 0xF2C9A0));  // the face
    EXPECT_TRUE(Near(px, 620, 195, 0x302020));  // a pupil
    EXPECT_TRUE(Near(px, 660, 189, 0xFFFFFF));  // the white above it
    EXPECT_TRUE(Near(px, 460, 450, 0xB9CEDC));  // the wall beside her

    // Two steps into a blink the eyes are closed: skin above the line.
    girl.Animate(girl.Parts()[1].duration, 255);
    girl.Animate(100, 255);
    ASSERT_EQ(girl.Parts()[1].step, 2);
    px = draw();
    EXPECT_TRUE(Near(px, 660, 189, 0xF2C9A0));
    // Sprites sit half a pixel off their texels: the two-row line shows
    // whole on one row only.
    EXPECT_TRUE(Near(px, 660, 196, 0x302020));
  }
  DestroyTextureCache();
  FreeSystemVariables();
}

}  // namespace
}  // namespace tovrik
