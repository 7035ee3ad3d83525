// The start-up, the window procedure and the shut-down with fake subsystems
// and a fake window.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <thread>

#include "platform/error_box.h"
#include "platform/message_box.h"
#include "platform/services.h"
#include "platform/text.h"
#include "platform/window_thread.h"
#include "script/game_context.h"
#include "shell/app.h"
#include "shell/game.h"
#include "support/box_capture.h"

namespace tovrik {
namespace {

using Log = std::vector<std::string>;

std::string Sz(WindowSize s) { return std::to_string(s.w) + "x" + std::to_string(s.h); }

// Every noted step goes into a log owned by the test. FakePlatform writes to the same one, so a
// single list shows the order of steps across both fakes. The log is held by reference and must
// outlive this object.
class FakeHooks : public SubsystemHooks {
 public:
  explicit FakeHooks(Log& log) : log_(log) {}

  std::map<std::string, int64_t> results;  // step name -> its result
  // Font 99 lies outside the fonts 0 to 7 that the start-up makes, so by default none fails.
  uint32_t failingFont = 99, fontResult = 0;
  // Each switch takes one result from the front; once the queue is empty, switches work again.
  // {false} therefore fails the next switch and lets the one after it succeed.
  std::deque<bool> switchResults;  // default: every switch works
  bool fullScreen = false;
  bool restoreOk = true;
  WindowSize screen{1280, 720};
  bool pausedInInitGame = false;
  bool pausedInSwitch = false;
  std::function<void()> onShutdownEnd;

  // A step without an entry in results succeeds. Success is 0 for the steps that return an error
  // code, but GraphicsAvailable passes 1 as its default, so there an entry of 0 is the failure.
  int64_t Result(const std::string& step, int64_t ok = 0) {
    auto it = results.find(step);
    return it == results.end() ? ok : it->second;
  }
  void Note(std::string s) { log_.push_back(std::move(s)); }

  void InitSystemVariables() override { Note("InitSystemVariables"); }
  void InitNamedVariables() override { Note("InitNamedVariables"); }
  void InitArchiveKeys() override { Note("InitArchiveKeys"); }
  uint32_t InitFileSystem() override {
    Note("InitFileSystem");
    return uint32_t(Result("InitFileSystem"));
  }
  uint32_t LoadSettings() override {
    Note("LoadSettings");
    return uint32_t(Result("LoadSettings"));
  }
  std::u16string SettingsTitle() override { return u"Tovrik Test"; }
  WindowSize SettingsScreenSize() override { return screen; }
  void PrepareWindowAttributes() override { Note("PrepareWindowAttributes"); }
  bool GraphicsAvailable() override {
    Note("GraphicsAvailable");
    return Result("GraphicsAvailable", 1) != 0;
  }
  uint32_t CreateGraphicsDevice(SDL_Window*, bool full) override {
    Note(full ? "CreateGraphicsDevice full" : "CreateGraphicsDevice windowed");
    // The flag follows a successful creation only. IsFullScreen answers from it, so it decides
    // what a later toggle asks for, and it stays set for the next run unless the test resets it.
    if (Result("CreateGraphicsDevice") == 0) fullScreen = full;
    return uint32_t(Result("CreateGraphicsDevice"));
  }
  uint32_t CreateFont(uint32_t i) override {
    Note("CreateFont " + std::to_string(i));
    return i == failingFont ? fontResult : 0;
  }
  uint32_t InitSound() override {
    Note("InitSound");
    return uint32_t(Result("InitSound"));
  }
  void CreateTextureCache() override { Note("CreateTextureCache"); }
  void LoadSystemSoundEffects() override { Note("LoadSystemSoundEffects"); }
  int32_t InitMovie() override {
    Note("InitMovie");
    return int32_t(Result("InitMovie"));
  }
  uint32_t InitGame() override {
    Note("InitGame");
    pausedInInitGame = g_GameContext.IsPaused();
    return uint32_t(Result("InitGame"));
  }
  // The real check's failure path when the device cannot be restored.
  void CheckDeviceOnResume(bool paused) override {
    Note(paused ? "CheckDevice 1" : "CheckDevice 0");
    CheckDeviceOnResumeWith(paused, g_GameContext, [this] { return restoreOk; });
  }

  void RequestClose() override {
    Note("RequestClose");
    PostAppEvent(AppEvent::kDestroy);  // as the game thread does once saved
  }
  bool SwitchScreenMode(bool full) override {
    Note(full ? "Switch full" : "Switch windowed");
    // Read before the result is chosen, so it tells whether the game was paused during the switch
    // even when the switch fails.
    pausedInSwitch = g_GameContext.IsPaused();
    bool ok = true;
    if (!switchResults.empty()) {
      ok = switchResults.front();
      switchResults.pop_front();
    }
    // A failed switch leaves the old mode in place, which is what makes a second toggle try ask
    // for the same mode again.
    if (ok) fullScreen = full;
    return ok;
  }
  bool IsFullScreen() override { return fullScreen; }
  void ResetToWindowSize() override { Note("ResetToWindowSize"); }
  void PauseMovie(bool p) override { Note(p ? "PauseMovie 1" : "PauseMovie 0"); }
  void OnMovieEvent() override { Note("OnMovieEvent"); }
  void OnWindowEvent(const SDL_Event&) override {}

  void ShutdownGame() override { Note("ShutdownGame"); }
  void CloseMovie() override { Note("CloseMovie"); }
  void DestroyTextureCache() override { Note("DestroyTextureCache"); }
  void FreeSoundEffects() override { Note("FreeSoundEffects"); }
  void CloseSoundChannels() override { Note("CloseSoundChannels"); }
  void ReleaseSound() override { Note("ReleaseSound"); }
  void ReleaseFonts() override { Note("ReleaseFonts"); }
  void ReleaseGraphicsDevice() override { Note("ReleaseGraphicsDevice"); }
  void FreeSettings() override { Note("FreeSettings"); }
  void FinalizeFileSystem() override { Note("FinalizeFileSystem"); }
  void FreeNamedVariables() override { Note("FreeNamedVariables"); }
  void FreeSystemVariableFiles() override {
    Note("FreeSystemVariableFiles");
    // This is the last hook of the shut-down, so the callback sees the state after the subsystems
    // are gone but before the platform releases the instance, the window and the video.
    if (onShutdownEnd) onShutdownEnd();
  }

 private:
  Log& log_;
};

// A window made of plain fields: creating, moving and resizing change client, and ClientRect hands
// it back, so the application works with the sizes it was really given. Its steps go into the log
// shared with FakeHooks.
class FakePlatform : public ShellPlatform {
 public:
  explicit FakePlatform(Log& log) : log_(log) {}

  bool anotherInstance = false;
  bool videoOk = true;
  bool createOk = true;
  std::optional<WindowRect> desktop = WindowRect{0, 0, 1920, 1080};
  FrameBorders bordersAfterShow;
  std::optional<WindowSize> clientLimit;
  std::u16string title = u"Tovrik Test";
  WindowRect client;
  bool shown = false;
  // The loop: runs the script, then delivers posted events until it ends.
  std::function<void(WindowEvents&)> script;
  bool loopEnded = false;

  void Note(std::string s) { log_.push_back(std::move(s)); }

  void RegisterWindowClass(const std::u16string& c) override { Note("class " + Utf16ToUtf8(c)); }
  bool CheckSingleInstance(const std::u16string& n) override {
    Note("instance " + Utf16ToUtf8(n));
    return anotherInstance;
  }
  void ReleaseSingleInstance() override { Note("release instance"); }
  bool InitVideo() override {
    Note("video");
    return videoOk;
  }
  void QuitVideo() override { Note("quit video"); }
  std::optional<WindowRect> DesktopBounds() override { return desktop; }
  // The frame is unknown until ShowWindow: before that the borders are the default ones, whatever
  // bordersAfterShow holds.
  FrameBorders WindowBorders() override { return shown ? bordersAfterShow : FrameBorders{}; }
  bool CreateWindow(const std::u16string&, WindowSize c, WindowSize aspect) override {
    Note("create " + Sz(c) + " aspect " + Sz(aspect));
    client.w = c.w;
    client.h = c.h;
    return createOk;
  }
  SDL_Window* NativeWindow() override { return nullptr; }
  void DestroyWindow() override { Note("destroy window"); }
  void MoveWindow(int32_t x, int32_t y) override {
    Note("move " + std::to_string(x) + "," + std::to_string(y));
    client.x = x;
    client.y = y;
  }
  void ShowWindow() override {
    Note("show");
    shown = true;
  }
  void HideWindow() override { Note("hide"); }
  WindowRect ClientRect() override { return client; }
  void SetClientSize(WindowSize s) override {
    Note("resize " + Sz(s));
    // Plays a desktop that limits the window. With a limit of 1000x700, a request for 1280x720 is
    // logged as asked but leaves the client at 1000x700; each side is cut by itself, so the shape
    // can change.
    client.w = clientLimit ? std::min(s.w, clientLimit->w) : s.w;
    client.h = clientLimit ? std::min(s.h, clientLimit->h) : s.h;
  }
  std::u16string WindowTitle() override { return title; }
  void RaiseWindow() override { Note("raise"); }
  void RunLoop(WindowEvents& ev) override {
    Note("loop");
    if (script) script(ev);
    // Events posted by the script or by its threads wait in the queue until the script returns. If
    // the queue runs dry before EndLoop, the loop stops and the check below fails, so the test
    // doesn't hang.
    AppEvent a;
    while (!loopEnded && TakeAppEvent(a)) ev.OnAppEvent(a);
    EXPECT_TRUE(loopEnded) << "the loop would run for ever";
  }
  void EndLoop() override {
    Note("end loop");
    // The flag stays set after the run. A test that runs the application again on the same
    // platform must clear it first, or the next loop would deliver no posted event.
    loopEnded = true;
  }

 private:
  Log& log_;
};

// The exact log of a start with the default fakes, up to the loop. The window is centred on the
// 1920x1080 desktop: (1920 - 1280) / 2 = 320 and (1080 - 720) / 2 = 180. The device check at the
// end comes after the window is shown, when the pause held during InitGame is over.
const Log kStartup = {"class TOVRIK_WIN",
                      "instance Tovrik_Win",
                      "InitSystemVariables",
                      "InitNamedVariables",
                      "InitArchiveKeys",
                      "InitFileSystem",
                      "LoadSettings",
                      "video",
                      "PrepareWindowAttributes",
                      "create 1280x720 aspect 1280x720",
                      "move 320,180",
                      "GraphicsAvailable",
                      "CreateGraphicsDevice windowed",
                      "CreateFont 0",
                      "CreateFont 1",
                      "CreateFont 2",
                      "CreateFont 3",
                      "CreateFont 4",
                      "CreateFont 5",
                      "CreateFont 6",
                      "CreateFont 7",
                      "InitSound",
                      "CreateTextureCache",
                      "LoadSystemSoundEffects",
                      "InitMovie",
                      "InitGame",
                      "show",
                      "CheckDevice 0"};

// The subsystem hooks come first, then the platform's three steps, so the window and the video
// outlast the graphics device. Tests compare with the whole list, so a step that is added, moved
// or done twice makes them fail.
const Log kShutdown = {
    "ShutdownGame",       "CloseMovie",         "DestroyTextureCache", "FreeSoundEffects",
    "CloseSoundChannels", "ReleaseSound",       "ReleaseFonts",        "ReleaseGraphicsDevice",
    "FreeSettings",       "FinalizeFileSystem", "FreeNamedVariables",  "FreeSystemVariableFiles",
    "release instance",   "destroy window",     "quit video"};

Log Concat(std::initializer_list<Log> parts) {
  Log out;
  for (const Log& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// log is declared before hooks and platform because both keep a reference to it: members are made
// in this order and destroyed in reverse.
class AppTest : public testing::Test {
 protected:
  Log log;
  FakeHooks hooks{log};
  FakePlatform platform{log};
  test::BoxCapture boxes;

  // Each call makes a new Application, but the fakes keep their state. A second run in one test
  // starts with the log, the flags and the loopEnded of the first unless they are reset.
  int Run(std::u16string_view line = u"") {
    Application app(hooks, platform);
    return app.Run(line);
  }
  // Runs to the loop, hands it to body, and closes the window afterwards.
  int RunWithLoop(const std::function<void(WindowEvents&)>& body) {
    // The stored script refers to body, which may be gone once this function returns, so a test
    // that calls Run again afterwards must set its own script first.
    platform.script = [&](WindowEvents& ev) {
      // Drops the start-up entries, so body can compare the log with just what its own events
      // caused.
      log.clear();
      body(ev);
      // The close request makes FakeHooks post kDestroy, which RunLoop delivers after the script.
      // When body has already ended the loop, no second request is made.
      if (!platform.loopEnded) ev.OnCloseRequest();
    };
    return Run();
  }
  bool Logged(const std::string& s) const { return std::find(log.begin(), log.end(), s) != log.end(); }
};

TEST_F(AppTest, StartsInOrderRunsTheLoopAndShutsDownInOrder) {
  platform.script = [&](WindowEvents& ev) {
    EXPECT_FALSE(g_GameContext.IsPaused());
    // This runs the full path of a close: the request reaches RequestClose, the fake posts
    // kDestroy, and the loop takes that event after the script, which hides the window and ends
    // the loop.
    ev.OnCloseRequest();
  };
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(hooks.pausedInInitGame);
  EXPECT_EQ(log, Concat({kStartup, {"loop", "RequestClose", "hide", "end loop"}, kShutdown}));
  EXPECT_EQ(boxes.Count(), 0u);
}

// The expected code shows how each step's result is packed. InitFileSystem's 5 becomes 03000005,
// and 2 from font 3 becomes 00090302, with the font's index in the byte above the result. The
// results of LoadSettings and InitMovie appear unchanged. lastStep is the log entry after which
// only the shut-down may follow.
TEST_F(AppTest, EachFailedStepShowsItsBoxStopsAndShutsDownOnce) {
  struct Case {
    const char* step;
    int64_t result;
    const char* box;
    const char* lastStep;
  } cases[] = {
      {"InitFileSystem", 5, "ファイルシステムの初期化に失敗しました。\nErrorCode 03000005", "InitFileSystem"},
      {"LoadSettings", 1, "システム設定の読み込みに失敗しました。\nErrorCode 00000001", "LoadSettings"},
      {"GraphicsAvailable", 0, "Direct3D の初期化に失敗しました。\nErrorCode 01000001", "GraphicsAvailable"},
      {"CreateGraphicsDevice", 0x102, "Direct3D の初期化に失敗しました。\nErrorCode 01000102",
       "CreateGraphicsDevice windowed"},
      {"font", 2, "フォントの初期化に失敗しました。\nErrorCode 00090302", "CreateFont 3"},
      {"InitSound", 3, "DirectSound の初期化に失敗しました。\nErrorCode 06000003", "InitSound"},
      {"InitMovie", int32_t(0x80004005), "ＣＯＭライブラリーの初期化に失敗しました。\nErrorCode 80004005",
       "InitMovie"},
      {"InitGame", 1, "ゲームの初期化に失敗しました。\nErrorCode 02000001", "InitGame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    Log l;
    FakeHooks h(l);
    FakePlatform p(l);
    test::BoxCapture capture;
    // "font" is no step name of FakeHooks: CreateFont takes its failure from failingFont and
    // fontResult instead of the results map.
    if (std::string(c.step) == "font") {
      h.failingFont = 3;
      h.fontResult = uint32_t(c.result);
    } else {
      h.results[c.step] = c.result;
    }
    {
      // The inner block destroys the application before the log is read, so a shut-down repeated
      // by its destructor would show up in the comparison.
      Application app(h, p);
      EXPECT_EQ(app.Run(u""), 1);
    }
    ASSERT_EQ(capture.Count(), 1u);
    EXPECT_EQ(capture.Texts()[0], c.box);
    EXPECT_EQ(capture.Boxes()[0].caption, u"Tovrik Test");
    // Nothing after the failed step but the whole shut-down, once.
    auto last = std::find(l.begin(), l.end(), c.lastStep);
    ASSERT_NE(last, l.end());
    Log after(last + 1, l.end());
    Log expected = kShutdown;
    bool windowMade = std::find(l.begin(), l.end(), "create 1280x720 aspect 1280x720") != l.end();
    bool videoUp = std::find(l.begin(), l.end(), "video") != l.end();
    // The platform's steps are undone only as far as the start-up got. A failure in InitFileSystem
    // or LoadSettings comes before the video and the window, so both entries go; from
    // GraphicsAvailable on, both stay.
    if (!windowMade) expected.erase(std::find(expected.begin(), expected.end(), "destroy window"));
    if (!videoUp) expected.erase(std::find(expected.begin(), expected.end(), "quit video"));
    EXPECT_EQ(after, expected);
    EXPECT_EQ(std::count(l.begin(), l.end(), "show"), 0);
  }
}

// There is no window to own a box yet: the reason goes to standard error
// (the platform's own failures are reported by the platform).
TEST_F(AppTest, AWindowThatCannotBeMadeEndsWithoutABox) {
  // The first three cases fail inside the platform and add nothing to standard error. In the last
  // two the platform works, but no size can be fitted, because the desktop or the screen has a
  // side of 0, and the application names both sizes.
  struct Case {
    std::function<void(FakeHooks&, FakePlatform&)> setUp;
    std::string said;
  } cases[] = {
      {[](FakeHooks&, FakePlatform& p) { p.videoOk = false; }, ""},
      {[](FakeHooks&, FakePlatform& p) { p.desktop = std::nullopt; }, ""},
      {[](FakeHooks&, FakePlatform& p) { p.createOk = false; }, ""},
      {[](FakeHooks&, FakePlatform& p) { p.desktop = WindowRect{0, 0, 0, 0}; },
       "tovrik: no window for the screen size 1280x720 fits the desktop of 0x0\n"},
      {[](FakeHooks& h, FakePlatform&) { h.screen = {1280, 0}; },
       "tovrik: no window for the screen size 1280x0 fits the desktop of 1920x1080\n"},
  };
  for (auto& c : cases) {
    Log l;
    FakeHooks h(l);
    FakePlatform p(l);
    c.setUp(h, p);
    test::BoxCapture capture;
    Application app(h, p);
    testing::internal::CaptureStderr();
    EXPECT_EQ(app.Run(u""), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
    EXPECT_EQ(capture.Count(), 0u);
    EXPECT_EQ(std::count(l.begin(), l.end(), "GraphicsAvailable"), 0);
    // The start-up stopped before the graphics device, yet the shut-down still ran, and ran once.
    EXPECT_EQ(std::count(l.begin(), l.end(), "ShutdownGame"), 1);
  }
}

// A screen of one row is still a window: the fit keeps each side at 1 or
// more.
TEST_F(AppTest, AVeryWideScreenStillGetsAWindow) {
  // The width is halved until it fits 1920: 16384, 8192, 4096, 2048, 1024. The aspect keeps the
  // unhalved size. The position is (1920 - 1024) / 2 = 448 and (1080 - 1) / 2 = 539, rounded down.
  hooks.screen = {16384, 1};
  platform.script = [](WindowEvents& ev) { ev.OnCloseRequest(); };
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(Logged("create 1024x1 aspect 16384x1"));
  EXPECT_TRUE(Logged("move 448,539"));
}

// On the 1366x768 desktop 1920x1080 is halved to 960x540 and centred at (1366 - 960) / 2 = 203 and
// (768 - 540) / 2 = 114.
TEST_F(AppTest, TheWindowFitsTheDesktopAndTheFrameOnceKnown) {
  hooks.screen = {1920, 1080};
  platform.desktop = WindowRect{0, 0, 1366, 768};
  platform.script = [](WindowEvents& ev) { ev.OnCloseRequest(); };
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(Logged("create 960x540 aspect 1920x1080"));
  EXPECT_TRUE(Logged("move 203,114"));

  // The frame, known after the window is shown, makes it halve again.
  log.clear();
  platform.desktop = WindowRect{0, 0, 1920, 1080};
  platform.bordersAfterShow = {8, 31, 8, 8};
  // The second run must begin with a hidden window, or the borders would be known before it is
  // created and the first fit would already allow for them.
  platform.shown = false;
  platform.loopEnded = false;
  EXPECT_EQ(Run(), 0);
  Log from(std::find(log.begin(), log.end(), "create 1920x1080 aspect 1920x1080"), log.end());
  ASSERT_GE(from.size(), 2u);
  EXPECT_EQ(from[1], "move 0,0");
  auto show = std::find(log.begin(), log.end(), "show");
  ASSERT_NE(show, log.end());
  // With its frame the full-size window is 1936 wide and no longer fits 1920, so it is halved. At
  // 960x540 the frame makes it 976x579, which is centred at 472,250; adding the 8 and 31 of the
  // frame gives the client's place, 480,281. The device is reset to the new size before the pause
  // ends.
  EXPECT_EQ(Log(show, show + 5),
            (Log{"show", "resize 960x540", "ResetToWindowSize", "move 480,281", "CheckDevice 0"}));
}

// The last switch decides and its case doesn't matter: "/w /F" gives full screen. In the second
// line /W comes after /f and wins, and -f changes nothing although it is last, so a dash does not
// start a switch here.
TEST_F(AppTest, CommandLineChoosesTheDevicesMode) {
  platform.script = [](WindowEvents& ev) { ev.OnCloseRequest(); };
  EXPECT_EQ(Run(u"/w /F"), 0);
  EXPECT_TRUE(Logged("CreateGraphicsDevice full"));
  log.clear();
  platform.loopEnded = false;
  hooks.fullScreen = false;
  EXPECT_EQ(Run(u"/f /W -f"), 0);
  EXPECT_TRUE(Logged("CreateGraphicsDevice windowed"));
}

TEST_F(AppTest, ASecondInstanceEndsAtOnceWithZero) {
  platform.anotherInstance = true;
  EXPECT_EQ(Run(), 0);
  // The whole log: since no subsystem was started, there is no shut-down either, and the lock of
  // the other instance is not released.
  EXPECT_EQ(log, (Log{"class TOVRIK_WIN", "instance Tovrik_Win"}));
  EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(AppTest, AFatalErrorEndsTheGameAndItsBoxComesAfterTheShutDown) {
  // 99 can't be a real count here, so the 0 expected below also proves that the callback ran.
  size_t boxesDuringShutdown = 99;
  hooks.onShutdownEnd = [&] { boxesDuringShutdown = boxes.Count(); };
  platform.script = [](WindowEvents&) {
    std::thread t([] {
      // The error is set before kDestroy is posted, so it is already there when the loop ends. The
      // thread is joined inside the script, and the event waits in the queue until RunLoop takes
      // it.
      SetFatalError(30006, 0x03001101);
      PostAppEvent(AppEvent::kDestroy);
    });
    t.join();
  };
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(boxesDuringShutdown, 0u);
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Texts()[0], "ファイルシステムの初期化に失敗しました。\nErrorCode 03001101");
  EXPECT_EQ(boxes.Boxes()[0].caption, u"Tovrik Test");
  // The error is cleared once its box was shown; left in place, it would make a later run in the
  // same process look failed.
  EXPECT_EQ(GetFatalError().id, 0u);
}

// Nothing can be shown any more: no box, the whole shut-down, status 1.
TEST_F(AppTest, ALostDisplayEndsTheGameWithoutABox) {
  platform.script = [](WindowEvents& ev) { ev.OnDisplayLost(); };
  EXPECT_EQ(Run(), 1);
  // Unlike a close by the user there is no RequestClose: the window is hidden and the loop ended
  // at once. The shut-down itself is the same, step for step.
  EXPECT_EQ(log, Concat({kStartup, {"loop", "hide", "end loop"}, kShutdown}));
  EXPECT_EQ(boxes.Count(), 0u);
  EXPECT_NE(g_GameContext.quitRequest.load(), 0);
}

TEST_F(AppTest, APausedBoxPausesAndALostDeviceAfterItEndsTheGame) {
  bool pausedWhileOpen = false;
  // The hook answers in place of the user, so the box closes at once, and it sees the pause state
  // while the box counts as open.
  SetMessageBoxHook([&](const MessageBoxRequest& r) {
    pausedWhileOpen = g_GameContext.IsPaused();
    return r.defaultAnswer;
  });
  EXPECT_EQ(RunWithLoop([&](WindowEvents&) {
              std::thread t([] { ShowPausedErrorBox(u"script", 1); });
              t.join();
              EXPECT_FALSE(g_GameContext.IsPaused());
              // The un-pause's device check, which restores on the window
              // thread whatever thread showed the box.
              EXPECT_EQ(log, Log{"CheckDevice 0"});
            }),
            0);
  EXPECT_TRUE(pausedWhileOpen);

  platform.loopEnded = false;
  std::vector<std::string> texts;
  SetMessageBoxHook([&](const MessageBoxRequest& r) {
    texts.push_back(Utf16ToUtf8(r.text));
    return r.defaultAnswer;
  });
  platform.script = [&](WindowEvents&) {
    // Set in the script and not before Run, because the start-up ends with a device check of its
    // own, which has to succeed.
    hooks.restoreOk = false;
    std::thread t([] { ShowPausedMessageBox(u"シナリオコマンドエラー"); });
    t.join();
    // The failed check asks the game to quit before the thread that showed the box has ended. The
    // run then returns 1, and the box about the device follows the script's own in texts.
    EXPECT_EQ(g_GameContext.quitRequest.load(), 1);
  };
  EXPECT_EQ(Run(), 1);
  // The hook refers to texts, a local of this test, so it must not stay installed after the test.
  SetMessageBoxHook({});
  EXPECT_EQ(texts, (std::vector<std::string>{"シナリオコマンドエラー",
                                             "Direct3D の再設定に失敗しました。\nErrorCode 01000201"}));
}

// The switch runs inside a pause, which is why a device check stands on either side of it. After
// two failures the window ends, but the pause is still taken back, so the last check comes after
// "end loop". The status stays 0: this end counts as a plain close.
TEST_F(AppTest, FullScreenToggleTriesTheOtherModeThenEnds) {
  EXPECT_EQ(RunWithLoop([&](WindowEvents& ev) {
              ev.OnCommand(WindowCommand::kToggleFullScreen);
              EXPECT_TRUE(hooks.pausedInSwitch);
              EXPECT_FALSE(g_GameContext.IsPaused());
              ev.OnCommand(WindowCommand::kToggleFullScreen);
              EXPECT_EQ(log, (Log{"CheckDevice 1", "Switch full", "CheckDevice 0", "CheckDevice 1",
                                  "Switch windowed", "CheckDevice 0"}));
              // Both tries fail: the flag did not change, so full screen is
              // asked for twice; then the window ends.
              log.clear();
              hooks.switchResults = {false, false};
              ev.OnCommand(WindowCommand::kToggleFullScreen);
              EXPECT_EQ(log, (Log{"CheckDevice 1", "Switch full", "Switch full", "hide", "end loop",
                                  "CheckDevice 0"}));
            }),
            0);
}

// Unlike the toggle, maximising names its modes: full screen first, windowed if that fails,
// whatever the flag says. The second call asks for full screen although the first has already set
// it. No device checks appear, so this path doesn't pause the game.
TEST_F(AppTest, MaximisingSwitchesToFullScreen) {
  EXPECT_EQ(RunWithLoop([&](WindowEvents& ev) {
              ev.OnMaximized();
              EXPECT_EQ(log, (Log{"Switch full"}));
              log.clear();
              hooks.switchResults = {false, true};
              ev.OnMaximized();
              EXPECT_EQ(log, (Log{"Switch full", "Switch windowed"}));
              log.clear();
              hooks.switchResults = {false, false};
              ev.OnMaximized();
              EXPECT_EQ(log, (Log{"Switch full", "Switch windowed", "hide", "end loop"}));
            }),
            0);
}

TEST_F(AppTest, WindowModeFromAnotherThreadIsServedOnTheWindowThread) {
  EXPECT_EQ(RunWithLoop([&](WindowEvents&) {
              std::atomic<bool> done{false};
              std::thread t([&] {
                ApplyWindowModeValue(1);  // windowed first
                // Queued after the first call has returned, so the failure meets the full-screen
                // try. The queue is then empty and the return to windowed works. Both tries share
                // one pause, so the log has one pair of checks for them.
                hooks.switchResults = {false};
                ApplyWindowModeValue(0);  // full screen fails: windowed
                done = true;
              });
              // The window thread carries out the other thread's switches while it waits here, and
              // join comes once done is set.
              WaitServingWindowCalls([&] { return done.load(); });
              t.join();
              EXPECT_EQ(log, (Log{"CheckDevice 1", "Switch windowed", "CheckDevice 0", "CheckDevice 1",
                                  "Switch full", "Switch windowed", "CheckDevice 0"}));
            }),
            0);
  // After the shut-down the switch finds no window.
  log.clear();
  ApplyWindowModeValue(0);
  EXPECT_TRUE(log.empty());
}

TEST_F(AppTest, ActivationPausesExposeRedraws) {
  EXPECT_EQ(RunWithLoop([&](WindowEvents& ev) {
              ev.OnActivate(false);
              EXPECT_TRUE(g_GameContext.IsPaused());
              ev.OnActivate(true);
              EXPECT_FALSE(g_GameContext.IsPaused());
              // In both directions the device check comes before the movie is paused or resumed.
              EXPECT_EQ(log, (Log{"CheckDevice 1", "PauseMovie 1", "CheckDevice 0", "PauseMovie 0"}));
              // An error box open while the window is active again keeps the pause.
              g_GameContext.PushPause(PauseReason::kErrorBox);
              ev.OnActivate(false);
              ev.OnActivate(true);
              EXPECT_TRUE(g_GameContext.IsPaused());
              g_GameContext.PopPause(PauseReason::kErrorBox);
              int before = g_GameContext.redrawRequest.load();
              ev.OnExposed();
              EXPECT_EQ(g_GameContext.redrawRequest.load(), before + 1);
            }),
            0);
}

TEST_F(AppTest, SizeKeysResizeTheClientAndRefitWhenLimited) {
  EXPECT_EQ(RunWithLoop([&](WindowEvents& ev) {
              ev.OnCommand(WindowCommand::kHalfSize);
              // Half size sends the same resize twice, while the full size below sends it once
              // when the client gets what was asked.
              EXPECT_EQ(log, (Log{"resize 640x360", "resize 640x360", "ResetToWindowSize"}));
              log.clear();
              ev.OnCommand(WindowCommand::kFullSize);
              EXPECT_EQ(log, (Log{"resize 1280x720", "ResetToWindowSize"}));
              // The desktop keeps the window smaller: refit to 16:9.
              log.clear();
              platform.clientLimit = WindowSize{1000, 700};
              ev.OnCommand(WindowCommand::kFullSize);
              // The client came out as 1000x700, which is not 16:9. The width is kept and the
              // height follows from it: 1000 * 720 / 1280 = 562.5, cut to 562, which is within the
              // limit of 700.
              EXPECT_EQ(log, (Log{"resize 1280x720", "resize 1000x562", "ResetToWindowSize"}));
              // Nothing in full screen.
              log.clear();
              hooks.fullScreen = true;
              ev.OnCommand(WindowCommand::kHalfSize);
              ev.OnCommand(WindowCommand::kFullSize);
              EXPECT_TRUE(log.empty());
            }),
            0);
}

TEST_F(AppTest, ResizeEndResetsThePausedDevice) {
  EXPECT_EQ(RunWithLoop([&](WindowEvents& ev) {
              int before = g_GameContext.redrawRequest.load();
              ev.OnResizeEnd();
              // The device is reset between the two checks, thus while the game is paused, and one
              // redraw is requested so that the picture is drawn at the new size.
              EXPECT_EQ(log, (Log{"CheckDevice 1", "ResetToWindowSize", "CheckDevice 0"}));
              EXPECT_EQ(g_GameContext.redrawRequest.load(), before + 1);
            }),
            0);
}

TEST_F(AppTest, PostedEvents) {
  EXPECT_EQ(RunWithLoop([&](WindowEvents& ev) {
              ev.OnAppEvent(AppEvent::kRaise);  // the title is not the instance name
              ev.OnAppEvent(AppEvent::kMovieEvent);
              platform.title = u"Tovrik_Win";
              ev.OnAppEvent(AppEvent::kRaise);
              // Of the two raise events only the second is logged, as the title then equals the
              // name used for the single-instance check.
              EXPECT_EQ(log, (Log{"OnMovieEvent", "raise"}));
              log.clear();
              ev.OnAppEvent(AppEvent::kClose);
              ev.OnAppEvent(AppEvent::kDestroy);
              ev.OnAppEvent(AppEvent::kDestroy);  // once is enough
              ev.OnCloseRequest();                // too late
              // The first kDestroy ends the loop and the second adds nothing. The close request
              // after it does not even reach RequestClose, so the game is not asked to close
              // twice.
              EXPECT_EQ(log, (Log{"RequestClose", "hide", "end loop"}));
            }),
            0);
}

}  // namespace
}  // namespace tovrik
