// Device creation, mode switches and restoring against a fake window system.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "render/graphics_device.h"
#include "support/box_capture.h"

namespace tovrik {
namespace {

// Stands in for the window system, so that GraphicsDevice can be created, switched, resized and
// restored without a real display. A test scripts FakeDisplay, FakeBackend answers from it and
// writes back what was asked, and the test then checks results, call log, hooks and window. Both
// sides share the one FakeDisplay by reference, so a test can change the answers between calls.
// Mode and size changes made through the device reach its screen size and viewport at the next
// BeginFrame, which is why many tests call it before looking.
struct FakeDisplay {
  bool windowedWorks = true;
  // Width and height pairs. Left empty, every full-screen attempt fails.
  std::set<std::pair<uint32_t, uint32_t>> fullScreenWorks;  // sizes that work
  bool hasFormat = true;
  bool listFails = false;
  std::vector<DisplayMode> modes;
  WindowRect window{100, 50, 1280, 720};
  // Set while the window is maximised: the rectangle it had before.
  std::optional<WindowRect> normal;
  // Kept apart from the window rectangle, because in windowed mode this is what is reported as the
  // back buffer size.
  int32_t clientW = 1280, clientH = 720;
  bool fullScreen = false;

  std::vector<gfx::DeviceResult> cooperative;  // answers in order; then ok
  int resets = 0, sleeps = 0;
  std::vector<std::string> calls;
};

class FakeBackend : public DisplayBackend {
 public:
  explicit FakeBackend(FakeDisplay& d) : d_(d) {}
  // One format passes, so with hasFormat false the device finds none at all.
  bool CheckDeviceType(gfx::Format f, bool) override { return d_.hasFormat && f == gfx::Format::kX8R8G8B8; }
  bool CheckTextureFormat(gfx::Format) override { return true; }
  bool ListModes(gfx::Format, std::vector<DisplayMode>& out) override {
    out = d_.modes;
    return !d_.listFails;
  }
  // Logs the attempt before deciding it, so failures appear too, in the form "create full
  // 1280x1024 bb2". Windowed success depends on the flag alone, whatever size is asked for.
  gfx::DeviceResult Try(const PresentParams& p, const char* what) {
    d_.calls.push_back(std::string(what) + (p.windowed ? " windowed " : " full ") +
                       std::to_string(p.backBufferWidth) + "x" + std::to_string(p.backBufferHeight) + " bb" +
                       std::to_string(p.backBufferCount));
    bool ok =
        p.windowed ? d_.windowedWorks : d_.fullScreenWorks.count({p.backBufferWidth, p.backBufferHeight}) > 0;
    // A failed attempt leaves the recorded mode as it was.
    if (ok) d_.fullScreen = !p.windowed;
    return ok ? gfx::DeviceResult::kOk : gfx::DeviceResult::kFailed;
  }
  gfx::DeviceResult CreateDevice(const PresentParams& p) override { return Try(p, "create"); }
  gfx::DeviceResult Reset(const PresentParams& p) override {
    ++d_.resets;
    return Try(p, "reset");
  }
  gfx::DeviceResult TestCooperativeLevel() override {
    if (d_.cooperative.empty()) return gfx::DeviceResult::kOk;
    gfx::DeviceResult r = d_.cooperative.front();
    // The last answer stays in the list and repeats: {kLost} keeps the device lost until the test
    // clears the list.
    if (d_.cooperative.size() > 1) d_.cooperative.erase(d_.cooperative.begin());
    return r;
  }
  // Only leaving full screen has an effect: the window takes the restore rectangle, and the client
  // area gets the same size, as if the window had no frame.
  void SetWindowStyle(bool fullScreen, const WindowRect& restore) override {
    if (!fullScreen) {
      d_.window = restore;
      d_.clientW = restore.w;
      d_.clientH = restore.h;
    }
  }
  WindowRect GetWindowRect() override { return d_.window; }
  // Without a separate normal rectangle the window counts as not maximised, and its current place
  // is the answer.
  WindowRect GetNormalRect() override { return d_.normal.value_or(d_.window); }
  void GetBackBufferSize(const PresentParams& p, int32_t& w, int32_t& h) override {
    if (!p.windowed) {
      w = int32_t(p.backBufferWidth);
      h = int32_t(p.backBufferHeight);
    } else {
      w = d_.clientW;
      h = d_.clientH;
    }
  }
  void ReleaseDevice() override {}
  // Counts and returns at once, so the 50-round cases take no real time.
  void Sleep(uint32_t) override { ++d_.sleeps; }

 private:
  // The display must outlive the backend. The fixture declares it before the device, so it is
  // destroyed after it.
  FakeDisplay& d_;
};

class DeviceTest : public ::testing::Test {
 protected:
  // Some tests call this again inside a loop for a fresh start. It assigns to the same display
  // object, so the reference held by the old backend stays valid until the device is replaced.
  // windowModes and targetReleases are not reset.
  void SetUp() override {
    display = FakeDisplay{};
    display.modes = {{800, 600, 60, gfx::Format::kX8R8G8B8},
                     {1024, 768, 60, gfx::Format::kX8R8G8B8},
                     {1280, 720, 60, gfx::Format::kX8R8G8B8},
                     {1280, 1024, 60, gfx::Format::kX8R8G8B8},
                     {1920, 1080, 60, gfx::Format::kX8R8G8B8}};
    device = std::make_unique<GraphicsDevice>();
    device->Configure(1280, 720, u"Title");
    device->SetWindowModeHook([this](int32_t v) { windowModes.push_back(v); });
    device->SetReleaseTargetsHook([this] { ++targetReleases; });
    device->SetBackend(std::make_unique<FakeBackend>(display));
  }

  FakeDisplay display;
  std::unique_ptr<GraphicsDevice> device;
  std::vector<int32_t> windowModes;
  int targetReleases = 0;
};

TEST_F(DeviceTest, WindowedCreationSetsMatricesAndWindowMode) {
  test::BoxCapture boxes;
  ASSERT_EQ(device->CreateGraphicsDevice(false), 0);
  EXPECT_EQ(boxes.Count(), 0u);
  EXPECT_FALSE(device->IsFullScreen());
  EXPECT_EQ(windowModes, std::vector<int32_t>{1});
  // A windowed device is asked for with size 0x0, and the size then comes from the client area.
  EXPECT_EQ(display.calls, std::vector<std::string>{"create windowed 0x0 bb2"});
  EXPECT_TRUE(device->WindowedSet().tried && device->WindowedSet().usable);
  EXPECT_FALSE(device->FullScreenSet().tried);
  EXPECT_FLOAT_EQ(device->view.m[0][0], 720.0f / 1280.0f);
  EXPECT_FLOAT_EQ(device->projection.m[0][0], 2.0f);
  EXPECT_FLOAT_EQ(device->projection.m[1][1], -2.0f);
  EXPECT_FLOAT_EQ(device->projection.m[3][0], -1.0f);  // no half-pixel shift
  EXPECT_FLOAT_EQ(device->projection.m[3][1], 1.0f);

  // The view and projection take (W / H, 1) to the bottom-right corner.
  Matrix4 vp = device->view;
  // The product lands in the second argument, which starts as the view. For the corner, x goes
  // 1.778 * 0.5625 = 1 and then 2 * 1 - 1 = 1, while y goes 1 - 2 = -1.
  MultiplyMatrix(device->projection, vp);
  Vec3 out;
  TransformPoint(out, {1280.0f / 720.0f, 1.0f, 0.5f}, vp);
  EXPECT_NEAR(out.x, 1.0f, 1e-6f);
  EXPECT_NEAR(out.y, -1.0f, 1e-6f);

  // The game thread sees the back buffer only after its next BeginFrame.
  int32_t w = 0, h = 0;
  device->GetScreenSize(w, h);
  EXPECT_EQ(w, 0);
  device->BeginFrame();
  device->GetScreenSize(w, h);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 720);
  EXPECT_EQ(targetReleases, 0);  // nothing to release on the first frame
}

TEST_F(DeviceTest, FullScreenTriesModesInOrderAndLetterboxes) {
  display.fullScreenWorks = {{1024, 768}};
  ASSERT_EQ(device->CreateGraphicsDevice(true), 0);
  // Each mode is tried with two back buffers and then with one. The search ends at the first
  // success, so 800x600 is never asked for.
  EXPECT_EQ(display.calls, (std::vector<std::string>{"create full 1280x1024 bb2", "create full 1280x1024 bb1",
                                                     "create full 1920x1080 bb2", "create full 1920x1080 bb1",
                                                     "create full 1280x720 bb2", "create full 1280x720 bb1",
                                                     "create full 1024x768 bb2"}));
  EXPECT_TRUE(device->IsFullScreen());
  EXPECT_EQ(windowModes, std::vector<int32_t>{0});
  device->BeginFrame();
  gfx::Viewport vp = device->LetterboxViewport();
  EXPECT_EQ(vp.x, 0);
  // A 1280 x 720 picture scaled to width 1024 is 1024 * 720 / 1280 = 576 high, which leaves (768 -
  // 576) / 2 = 96 rows above it.
  EXPECT_EQ(vp.y, 96);  // 1024 x 576 centred in 1024 x 768
  EXPECT_EQ(vp.width, 1024);
  EXPECT_EQ(vp.height, 576);
  int32_t w, h;
  device->GetScreenSize(w, h);
  EXPECT_EQ(w, 1024);
  EXPECT_EQ(h, 576);
  float x, y;
  device->CursorToScreenUnits(512, 10, x, y);  // in the top bar
  // Row 10 lies above the picture's first row, 96, so the coordinate is negative rather than
  // clamped to 0.
  EXPECT_LT(y, 0.0f);
}

TEST_F(DeviceTest, FailedModeAsksOnceForTheOther) {
  struct Case {
    bool full;
    bool windowedWorks;
    bool fullWorks;
    MsgBoxResult answer;
    int32_t result;
    const char* question;  // UTF-8 start of the box text, or null for none
    bool endsFull;
  } cases[] = {
      {false, false, true, MsgBoxResult::kYes, 0, "ウィンドウモードで実行できません", true},
      {false, false, true, MsgBoxResult::kNo, 0x102, "ウィンドウモードで実行できません", false},
      {true, true, false, MsgBoxResult::kYes, 0, "フルスクリーンモードで実行できません", false},
      {true, true, false, MsgBoxResult::kNo, 0x102, "フルスクリーンモードで実行できません", false},
      // Both fail: the second round returns without another question.
      {false, false, false, MsgBoxResult::kYes, 0x102, "ウィンドウモードで実行できません", false},
  };
  // Every case needs a new device, because one that has seen a mode fail does not try it again.
  for (const Case& c : cases) {
    SetUp();
    display.windowedWorks = c.windowedWorks;
    // Only the configured size works here, which is enough for the switch to full screen to
    // succeed.
    if (c.fullWorks) display.fullScreenWorks = {{1280, 720}};
    test::BoxCapture boxes(c.answer);
    EXPECT_EQ(device->CreateGraphicsDevice(c.full), c.result);
    // Exactly one question, even when both modes fail. Being fatal, the check also guards the two
    // [0] accesses below.
    ASSERT_EQ(boxes.Count(), 1u);
    auto box = boxes.Boxes()[0];
    EXPECT_EQ(box.buttons, MsgBoxButtons::kYesNo);
    EXPECT_EQ(box.icon, MsgBoxIcon::kQuestion);
    EXPECT_EQ(box.defaultAnswer, MsgBoxResult::kYes);
    EXPECT_EQ(box.caption, u"Title");
    // rfind with position 0 matches only at the start, so the rest of the message may change
    // freely.
    EXPECT_EQ(boxes.Texts()[0].rfind(c.question, 0), 0u) << boxes.Texts()[0];
    if (c.result == 0) {
      EXPECT_EQ(device->IsFullScreen(), c.endsFull);
    }
  }
}

TEST_F(DeviceTest, NoFormatIsCodeOne) {
  display.hasFormat = false;
  test::BoxCapture boxes(MsgBoxResult::kNo);
  // A missing format has its own code, apart from the 0x102 that a failed mode gives, and
  // answering No to the box does not change it.
  EXPECT_EQ(device->CreateGraphicsDevice(false), 0x101);
  EXPECT_TRUE(device->WindowedSet().tried);
  EXPECT_FALSE(device->WindowedSet().usable);
  // The format is checked before any device is asked for, so the log stays empty.
  EXPECT_TRUE(display.calls.empty());
}

TEST_F(DeviceTest, NoModesFailFullScreen) {
  for (bool listFails : {true, false}) {
    SetUp();
    // The first round reports failure while the list still holds five modes; the second reports
    // success with an empty list. Both must end in the same code.
    display.listFails = listFails;
    if (!listFails) display.modes.clear();
    test::BoxCapture boxes(MsgBoxResult::kNo);
    EXPECT_EQ(device->CreateGraphicsDevice(true), 0x102);
  }
}

TEST_F(DeviceTest, SwitchingRestoresTheWindowAndRemembersFailures) {
  display.fullScreenWorks = {{1920, 1080}};
  ASSERT_EQ(device->CreateGraphicsDevice(false), 0);
  // Takes over the created device, so that the release count below starts from a settled frame.
  device->BeginFrame();
  display.calls.clear();

  EXPECT_TRUE(device->SwitchScreenMode(false));  // already windowed: nothing
  EXPECT_TRUE(display.calls.empty());

  ASSERT_TRUE(device->SwitchScreenMode(true));
  // Just the last entry is compared, since modes that fail may be logged before it.
  EXPECT_EQ(display.calls.back(), "reset full 1920x1080 bb2");
  EXPECT_EQ(device->SavedRect().x, 100);
  EXPECT_EQ(device->SavedRect().w, 1280);
  EXPECT_EQ(windowModes.back(), 0);
  // The game thread takes the switch over at its next frame, releasing the
  // render targets first.
  EXPECT_EQ(targetReleases, 0);
  device->BeginFrame();
  EXPECT_EQ(targetReleases, 1);
  device->BeginFrame();
  EXPECT_EQ(targetReleases, 1);
  // 1920 x 1080 has the shape of 1280 x 720, so the picture fills the width without bars.
  EXPECT_EQ(device->LetterboxViewport().width, 1920);

  // Back to the window: the earlier place and size come back.
  display.window = {0, 0, 1920, 1080};
  // The window now has the size of the desktop, so the old rectangle can only come from the one
  // saved on the way to full screen.
  ASSERT_TRUE(device->SwitchScreenMode(false));
  EXPECT_EQ(display.window.x, 100);
  EXPECT_EQ(display.window.y, 50);
  EXPECT_EQ(display.window.w, 1280);
  EXPECT_EQ(display.window.h, 720);
  EXPECT_EQ(windowModes.back(), 1);
  device->BeginFrame();
  int32_t w, h;
  device->GetScreenSize(w, h);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 720);

  // Full screen stops working: the tried set is reset again, fails, and
  // the flag stays on the mode tried so the caller tries the other one.
  display.fullScreenWorks.clear();
  // Unlike a mode that never worked, this one succeeded before and is attempted again. As the flag
  // stays on full screen, the switch back below is a real reset and not the early return for the
  // current mode.
  EXPECT_FALSE(device->SwitchScreenMode(true));
  EXPECT_TRUE(device->IsFullScreen());
  EXPECT_TRUE(device->SwitchScreenMode(false));
}

// Maximising switches to full screen; by then the window is desktop-sized.
// Leaving full screen brings back the size it had before it was maximised.
TEST_F(DeviceTest, LeavingFullScreenRestoresTheNormalRectangle) {
  display.fullScreenWorks = {{1920, 1080}};
  ASSERT_EQ(device->CreateGraphicsDevice(false), 0);
  // Copied before the window is overwritten on the next line; in the other order the normal
  // rectangle would be desktop-sized as well.
  display.normal = display.window;
  display.window = {0, 0, 1920, 1080};
  ASSERT_TRUE(device->SwitchScreenMode(true));
  // The saved place must be the normal rectangle, not the 1920 x 1080 one the window has at that
  // moment.
  EXPECT_EQ(device->SavedRect(), (WindowRect{100, 50, 1280, 720}));
  display.normal.reset();
  ASSERT_TRUE(device->SwitchScreenMode(false));
  EXPECT_EQ(display.window, (WindowRect{100, 50, 1280, 720}));
  device->BeginFrame();
  int32_t w, h;
  device->GetScreenSize(w, h);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 720);
}

TEST_F(DeviceTest, AModeThatFailedOnceIsNotTriedAgain) {
  ASSERT_EQ(device->CreateGraphicsDevice(false), 0);
  display.calls.clear();
  EXPECT_FALSE(device->SwitchScreenMode(true));  // no full-screen mode works
  EXPECT_EQ(display.calls.size(), 10u);          // five modes, two tries each
  EXPECT_TRUE(device->FullScreenSet().tried);
  EXPECT_FALSE(device->FullScreenSet().usable);
  // Needed even though full screen never started, because the failed switch leaves the flag on
  // full screen.
  EXPECT_TRUE(device->SwitchScreenMode(false));
  display.calls.clear();
  // This size would work now, yet the set is marked tried and not usable, so the switch fails
  // without a single call.
  display.fullScreenWorks = {{1280, 720}};
  EXPECT_FALSE(device->SwitchScreenMode(true));
  EXPECT_TRUE(display.calls.empty());
}

TEST_F(DeviceTest, ResizeResetsToTheClientArea) {
  ASSERT_EQ(device->CreateGraphicsDevice(false), 0);
  device->BeginFrame();
  display.clientW = 640;
  display.clientH = 360;
  // The reset happens here, but the old size stays in use until the next BeginFrame, which also
  // releases the render targets once.
  device->ResetToWindowSize();
  int32_t w, h;
  device->GetScreenSize(w, h);
  EXPECT_EQ(w, 1280);  // until the next frame
  device->BeginFrame();
  device->GetScreenSize(w, h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 360);
  EXPECT_EQ(targetReleases, 1);
  float x, y;
  device->CursorToScreenUnits(320, 180, x, y);
  // Both axes divide by the new height: 320 / 360 is about 0.889 across and 180 / 360 is 0.5 down.
  EXPECT_FLOAT_EQ(x, 320.0f / 360.0f);
  EXPECT_FLOAT_EQ(y, 0.5f);
}

TEST_F(DeviceTest, RestoringALostDevice) {
  EXPECT_TRUE(device->RestoreLostDevice());  // no device yet
  ASSERT_EQ(device->CreateGraphicsDevice(false), 0);
  EXPECT_TRUE(device->RestoreLostDevice());
  EXPECT_EQ(display.sleeps, 0);

  // Each lost answer costs one sleep, and the third asks for a reset. The backend would go on
  // answering kNotReset, so a single reset shows that a successful one ends the wait.
  display.cooperative = {gfx::DeviceResult::kLost, gfx::DeviceResult::kLost, gfx::DeviceResult::kNotReset};
  EXPECT_TRUE(device->RestoreLostDevice());
  EXPECT_EQ(display.sleeps, 2);
  EXPECT_EQ(display.resets, 1);

  // A device that stays lost is given up after 50 rounds.
  display.sleeps = 0;
  display.cooperative = {gfx::DeviceResult::kLost};
  EXPECT_FALSE(device->RestoreLostDevice());
  EXPECT_EQ(display.sleeps, 50);

  // The same forced on a device whose backend never loses it.
  display.cooperative.clear();
  display.sleeps = 0;
  // The forced state overrides the backend, whose empty list answers ok, and it lasts until it is
  // switched off.
  device->SimulateLostDevice(true);
  EXPECT_EQ(device->TestCooperativeLevel(), gfx::DeviceResult::kLost);
  EXPECT_FALSE(device->RestoreLostDevice());
  EXPECT_EQ(display.sleeps, 50);
  device->SimulateLostDevice(false);
  EXPECT_TRUE(device->RestoreLostDevice());
}

TEST_F(DeviceTest, WithoutABackendNothingIsCreated) {
  // A device of its own, as the fixture has already given its one a backend. Creating and
  // switching fail, while restoring reports success because there is nothing to restore.
  GraphicsDevice d;
  EXPECT_FALSE(d.Open(nullptr));
  EXPECT_EQ(d.CreateGraphicsDevice(false), 0x102);
  EXPECT_FALSE(d.SwitchScreenMode(true));
  EXPECT_TRUE(d.RestoreLostDevice());
}

}  // namespace
}  // namespace tovrik
