// GIF and WebP animation controls: frames advance on their timers in a real window (checked on
// the painted pixels), single frames stay still, hiding rewinds, "bkimage" reloads, and a table
// of malformed files loads or fails cleanly.
#include <gtest/gtest.h>

#include <io.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "advancedtestutil.h"
#include "gifanim.h"

using namespace SkinUI;

namespace {

constexpr DWORD kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF;

std::wstring Layout(const wchar_t* tag, const std::wstring& file, const wchar_t* extra = L"") {
  return std::wstring(L"<Window size=\"40,40\"><") + tag + L" name=\"a\" bkimage=\"" + file +
         L"\" " + extra + L"/></Window>";
}

// Pumps messages until `done` or about `ms` milliseconds.
template <class Pred>
bool PumpUntil(Pred done, int ms) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (done()) return true;
    uitest::PumpMessages(10);
  }
  return done();
}

// The delay GDI+ reports for one frame of a GIF file, in hundredths of a second; -1 when it
// reports none.
int ReportedFrameDelay(const std::wstring& file, UINT frame) {
  Gdiplus::Image image(file.c_str());
  const UINT size = image.GetPropertyItemSize(0x5100);  // PropertyTagFrameDelay
  if (size < sizeof(Gdiplus::PropertyItem)) return -1;
  std::vector<BYTE> buffer(size);
  auto* item = reinterpret_cast<Gdiplus::PropertyItem*>(buffer.data());
  if (image.GetPropertyItem(0x5100, size, item) != Gdiplus::Ok) return -1;
  if (item->length < (frame + 1) * sizeof(LONG)) return -1;
  LONG delay = 0;
  memcpy(&delay, static_cast<const BYTE*>(item->value) + frame * sizeof(LONG), sizeof(delay));
  return static_cast<int>(delay);
}

// The colour the control shows for its current frame. A GIF paint selects the next frame after
// drawing, so the second paint shows the frame the timer reached.
DWORD ShownColour(advtest::Window& window) {
  window.Pixel(20, 20);
  return window.Pixel(20, 20);
}

TEST(GifAnimWindow, FramesAdvanceOnTheirOwnDelays) {
  const std::wstring file = advtest::FixturePath(L"anim.gif");
  ASSERT_TRUE(advtest::FileExists(file));
  advtest::Window window(40, 40, Layout(L"GifAnim", file));
  auto* gif = window.Find<CGifAnimUI>(L"a");
  ASSERT_NE(gif, nullptr);
  ASSERT_TRUE(gif->IsLoaded());
  EXPECT_EQ(gif->GetFrameCount(), 3u);
  EXPECT_TRUE(gif->IsPlaying());
  EXPECT_EQ(gif->GetFrameDelayMs(0), 50u);
  // The file says 20 for the second frame; Wine's GDI+ reports every frame after the first with
  // a delay of 0 (seen: 5, 0, 0), which plays for the default 100 ms. The control must play what
  // this system's GDI+ reports for that frame.
  const int reported = ReportedFrameDelay(file, 1);
  ASSERT_GE(reported, 0);
  EXPECT_EQ(gif->GetFrameDelayMs(1), reported == 0 ? 100u : static_cast<UINT>(reported) * 10);
  EXPECT_EQ(gif->GetFrameDelayMs(2), 100u);  // a delay of 0 plays for 100 ms
  EXPECT_EQ(ShownColour(window), kRed);
  // The frame timer runs at the period of the frame on show, as this system's GDI+ reports it.
  auto period = [&](UINT frame) {
    const int delay = ReportedFrameDelay(file, frame);
    return delay > 0 ? static_cast<UINT>(delay) * 10 : 100u;
  };
  auto timerPeriod = [&] {
    return window.manager().GetControlTimerPeriod(gif, CImageAnimUI::kFrameTimer);
  };
  EXPECT_EQ(timerPeriod(), 50u);

  const DWORD expected[] = {kRed, kGreen, kBlue};
  for (UINT step = 1; step <= 4; ++step) {
    const UINT frame = step % 3;
    ASSERT_TRUE(PumpUntil([&] { return gif->GetCurrentFrame() == frame; }, 1500)) << step;
    EXPECT_EQ(ShownColour(window), expected[frame]) << step;
    EXPECT_EQ(timerPeriod(), period(frame)) << step;
  }
  // Mouse messages have no effect on the control and do not reach its parent.
  window.Mouse(WM_LBUTTONDOWN, 20, 20, MK_LBUTTON);
  window.Mouse(WM_LBUTTONUP, 20, 20);
  uitest::PumpMessages(20);
  EXPECT_EQ(window.notifier.Count(L"click"), 0);
}

TEST(WebpAnimWindow, FramesAdvanceEvery100Ms) {
  const std::wstring file = advtest::FixturePath(L"anim.webp");
  ASSERT_TRUE(advtest::FileExists(file));
  advtest::Window window(40, 40, Layout(L"WebpAnim", file));
  auto* webp = window.Find<CWebpAnimUI>(L"a");
  ASSERT_NE(webp, nullptr);
  ASSERT_TRUE(webp->IsLoaded());
  EXPECT_EQ(webp->GetFrameCount(), 3u);
  EXPECT_TRUE(webp->IsPlaying());
  EXPECT_EQ(webp->GetAnimation().canvasWidth, 8u);
  // The file's frames last 80 ms each; the timer steps every 100 ms all the same.
  for (const DecodedFrame& frame : webp->GetAnimation().frames) EXPECT_EQ(frame.duration, 80);
  EXPECT_EQ(window.Pixel(20, 20), kRed);
  auto timerPeriod = [&] {
    return window.manager().GetControlTimerPeriod(webp, CImageAnimUI::kFrameTimer);
  };
  EXPECT_EQ(timerPeriod(), 100u);

  const DWORD expected[] = {kRed, kGreen, kBlue};
  for (UINT step = 1; step <= 4; ++step) {
    const UINT frame = step % 3;
    ASSERT_TRUE(PumpUntil([&] { return webp->GetCurrentFrame() == frame; }, 1500)) << step;
    EXPECT_EQ(window.Pixel(20, 20), expected[frame]) << step;
    EXPECT_EQ(timerPeriod(), 100u) << step;
  }
}

// Hiding stops the timer and rewinds; showing plays again from the first frame.
TEST(AnimWindow, HidingRewindsAndShowingPlaysAgain) {
  for (const wchar_t* tag : {L"GifAnim", L"WebpAnim"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(tag)));
    const bool isGif = std::wstring(tag) == L"GifAnim";
    advtest::Window window(
        40, 40, Layout(tag, advtest::FixturePath(isGif ? L"anim.gif" : L"anim.webp")));
    CControlUI* control = window.Find<CControlUI>(L"a");
    ASSERT_NE(control, nullptr);
    auto playing = [&] {
      return isGif ? static_cast<CGifAnimUI*>(control)->IsPlaying()
                   : static_cast<CWebpAnimUI*>(control)->IsPlaying();
    };
    auto frame = [&] {
      return isGif ? static_cast<CGifAnimUI*>(control)->GetCurrentFrame()
                   : static_cast<CWebpAnimUI*>(control)->GetCurrentFrame();
    };
    ASSERT_TRUE(PumpUntil([&] { return frame() != 0; }, 1500));
    control->SetVisible(false);
    EXPECT_FALSE(playing());
    EXPECT_EQ(frame(), 0u);
    uitest::PumpMessages(300);
    EXPECT_EQ(frame(), 0u);  // no timer while hidden
    control->SetVisible(true);
    EXPECT_TRUE(playing());
    EXPECT_TRUE(PumpUntil([&] { return frame() != 0; }, 1500));
  }
}

TEST(AnimWindow, SingleFramesAndAutoplayOffStayStill) {
  struct Case {
    const wchar_t* tag;
    const wchar_t* file;
    const wchar_t* extra;
  } cases[] = {
      {L"GifAnim", L"still.gif", L""},
      {L"WebpAnim", L"still.webp", L""},
      {L"GifAnim", L"anim.gif", L"autoplay=\"false\""},
      {L"WebpAnim", L"anim.webp", L"autoplay=\"false\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.file) + L" " + c.extra));
    advtest::Window window(40, 40, Layout(c.tag, advtest::FixturePath(c.file), c.extra));
    CControlUI* control = window.Find<CControlUI>(L"a");
    ASSERT_NE(control, nullptr);
    uitest::PumpMessages(300);
    EXPECT_EQ(window.Pixel(20, 20), kRed);
    if (std::wstring(c.tag) == L"GifAnim") {
      EXPECT_FALSE(static_cast<CGifAnimUI*>(control)->IsPlaying());
      EXPECT_EQ(static_cast<CGifAnimUI*>(control)->GetCurrentFrame(), 0u);
    } else {
      EXPECT_FALSE(static_cast<CWebpAnimUI*>(control)->IsPlaying());
      EXPECT_EQ(static_cast<CWebpAnimUI*>(control)->GetCurrentFrame(), 0u);
    }
  }
}

TEST(AnimWindow, AutosizeAndBkimageChanges) {
  advtest::Window window(40, 40,
                         L"<Window size=\"40,40\"><VerticalLayout><GifAnim name=\"a\" "
                         L"autosize=\"true\" bkimage=\"" +
                             advtest::FixturePath(L"anim.gif") + L"\"/></VerticalLayout></Window>");
  auto* gif = window.Find<CGifAnimUI>(L"a");
  ASSERT_NE(gif, nullptr);
  EXPECT_EQ(gif->GetFixedWidth(), 8);
  EXPECT_EQ(gif->GetFixedHeight(), 8);

  gif->SetAttribute(L"bkimage", advtest::FixturePath(L"anim.gif"));  // the same text
  EXPECT_TRUE(gif->IsLoaded());
  EXPECT_TRUE(gif->IsPlaying());
  gif->SetAttribute(L"bkimage", advtest::FixturePath(L"still.gif"));
  EXPECT_FALSE(gif->IsLoaded());
  EXPECT_FALSE(gif->IsPlaying());
  EXPECT_EQ(gif->GetFrameCount(), 0u);
  window.Pixel(4, 4);  // loaded again by the next paint
  EXPECT_TRUE(gif->IsLoaded());
  EXPECT_EQ(gif->GetFrameCount(), 1u);
}

// A delay list shorter than the frame count (or none) gives the missing frames the default.
TEST(GifAnim, FrameDelaysNeverReadPastTheProperty) {
  const uint32_t two[] = {7, 0};
  std::vector<uint32_t> delays = GifFrameDelays(two, sizeof(two), 4);
  EXPECT_EQ(delays, (std::vector<uint32_t>{7, 0, 0, 0}));
  delays = GifFrameDelays(two, 6, 3);  // a length that is not a whole number of delays
  EXPECT_EQ(delays, (std::vector<uint32_t>{7, 0, 0}));
  delays = GifFrameDelays(nullptr, 0, 2);
  EXPECT_EQ(delays, (std::vector<uint32_t>{0, 0}));
  delays = GifFrameDelays(two, sizeof(two), 1);
  EXPECT_EQ(delays, (std::vector<uint32_t>{7}));
}

// Standard error captured into a file for the duration of a call.
std::string CaptureStderr(const std::function<void()>& call) {
  const std::wstring path = advtest::TempPath(L"stderr.txt");
  fflush(stderr);
  const int saved = _dup(_fileno(stderr));
  FILE* file = _wfopen(path.c_str(), L"w");
  if (file == nullptr) return "<no capture>";
  _dup2(_fileno(file), _fileno(stderr));
  call();
  fflush(stderr);
  _dup2(saved, _fileno(stderr));
  _close(saved);
  fclose(file);
  const std::vector<BYTE> bytes = advtest::ReadFileBytes(path);
  std::string text;
  // The stream is in text mode: a line feed reaches the file as CR LF.
  for (BYTE b : bytes) {
    if (b != '\r') text += static_cast<char>(b);
  }
  return text;
}

std::vector<BYTE> WithCanvas(std::vector<BYTE> webp, uint32_t width, uint32_t height) {
  // VP8X chunk: canvas width - 1 and height - 1, 24 bits each, at offsets 24 and 27.
  for (int i = 0; i < 3; ++i) {
    webp[24 + i] = static_cast<BYTE>((width - 1) >> (8 * i));
    webp[27 + i] = static_cast<BYTE>((height - 1) >> (8 * i));
  }
  return webp;
}

TEST(WebpAnim, MalformedFilesFailCleanly) {
  const std::vector<BYTE> anim = advtest::ReadFileBytes(advtest::FixturePath(L"anim.webp"));
  ASSERT_GT(anim.size(), 30u);
  ASSERT_EQ(std::string(anim.begin() + 12, anim.begin() + 16), "VP8X");
  const std::vector<BYTE> gif = advtest::ReadFileBytes(advtest::FixturePath(L"anim.gif"));
  const std::vector<BYTE> truncated =
      advtest::ReadFileBytes(advtest::FixturePath(L"truncated.webp"));
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
    bool loads;
    const char* message;  // the standard-error text, or null for none checked
  } cases[] = {
      {"a GIF", gif, false, "Unknown file type. Supported file types are WebP and GIF\n"},
      {"garbage", std::vector<BYTE>(64, 0x5A), false,
       "Unknown file type. Supported file types are WebP and GIF\n"},
      {"cut short", truncated, false, nullptr},
      {"a canvas of 16000 x 16000 declared", WithCanvas(anim, 16000, 16000), false, nullptr},
      {"the whole file", anim, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnimatedImage animation;
    bool loaded = false;
    const std::string err = CaptureStderr(
        [&] { loaded = DecodeWebpAnimation(c.bytes.data(), c.bytes.size(), &animation); });
    EXPECT_EQ(loaded, c.loads);
    if (c.message != nullptr) {
      EXPECT_EQ(err, c.message);
    }
    if (!loaded) {
      EXPECT_TRUE(animation.pixelBlock.size() < 1024u * 1024u);
    } else {
      EXPECT_EQ(animation.frameCount, 3u);
      EXPECT_EQ(animation.format, 1u);
      EXPECT_EQ(animation.pixelBlock.size(), 3u * 8 * 8 * 4);
    }
  }
}

// Blank controls for files that do not load; no crash, no timer.
TEST(AnimWindow, MalformedFilesLeaveTheControlBlankOrPlayable) {
  const std::wstring garbage = advtest::TempPath(L"garbage.gif");
  advtest::WriteFileBytes(garbage, std::vector<BYTE>(100, 0x47));
  const std::wstring empty = advtest::TempPath(L"empty.webp");
  advtest::WriteFileBytes(empty, {});
  struct Case {
    const wchar_t* tag;
    std::wstring file;
  } cases[] = {
      {L"GifAnim", garbage},
      {L"GifAnim", advtest::FixturePath(L"truncated.gif")},
      {L"GifAnim", L"missing.gif"},
      {L"WebpAnim", empty},
      {L"WebpAnim", advtest::FixturePath(L"truncated.webp")},
      {L"WebpAnim", advtest::FixturePath(L"anim.gif")},
      {L"WebpAnim", L"missing.webp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.file));
    advtest::Window window(40, 40,
                           L"<Window size=\"40,40\"><VerticalLayout bkcolor=\"#FFFFFFFF\"><" +
                               std::wstring(c.tag) + L" name=\"a\" bkimage=\"" + c.file +
                               L"\"/></VerticalLayout></Window>");
    CControlUI* control = window.Find<CControlUI>(L"a");
    ASSERT_NE(control, nullptr);
    uitest::PumpMessages(250);
    const DWORD pixel = window.Pixel(20, 20);
    if (std::wstring(c.tag) == L"WebpAnim") {
      EXPECT_FALSE(static_cast<CWebpAnimUI*>(control)->IsLoaded());
      EXPECT_EQ(pixel, 0xFFFFFFu);
    } else {
      // A GIF cut short may still give its first frames; whatever loads plays within its frames.
      auto* gif = static_cast<CGifAnimUI*>(control);
      if (gif->IsLoaded()) {
        EXPECT_LT(gif->GetCurrentFrame(), std::max(1u, gif->GetFrameCount()));
      } else {
        EXPECT_EQ(pixel, 0xFFFFFFu);
      }
    }
  }
}

}  // namespace

#include "skinsources.h"
#include "zipwriter.h"

namespace {

// WebP frames read from a skin zip go through the bounded item reader: an item declaring more
// than any image may hold is never read (nor allocated for), an honest one plays.
TEST(WebpAnimWindow, SkinZipItemsAreReadWithinTheImageBound) {
  const std::vector<BYTE> anim = advtest::ReadFileBytes(advtest::FixturePath(L"anim.webp"));
  ASSERT_FALSE(anim.empty());
  const std::string data(anim.begin(), anim.end());
  ziptest::ZipLayout layout;
  std::string zip = ziptest::BuildZip({{"Image/anim.webp", data, true},
                                       {"Image/huge.webp", data, true}},
                                      {}, {}, &layout);
  // The second item claims 1 GiB uncompressed, in its central and its local header.
  ziptest::Put32(zip, layout.centralHeaders[1] + 24, 0x40000000u);
  ziptest::Put32(zip, layout.localHeaders[1] + 22, 0x40000000u);
  const std::wstring folder = advtest::TempPath(L"skin\\");
  ::CreateDirectoryW(folder.c_str(), nullptr);
  ASSERT_TRUE(advtest::WriteFileBytes(folder + L"skin.zip", std::vector<BYTE>(zip.begin(), zip.end())));
  CPaintManagerUI::SetResourcePath(folder);
  SetResourceZip(L"skin.zip", L"", nullptr);

  struct Case {
    const wchar_t* name;
    bool loads;
  } cases[] = {{L"Image/anim.webp", true}, {L"Image/huge.webp", false}, {L"Image/none.webp", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
    advtest::Window window(40, 40, Layout(L"WebpAnim", c.name));
    auto* webp = window.Find<CWebpAnimUI>(L"a");
    ASSERT_NE(webp, nullptr);
    window.Pixel(20, 20);
    EXPECT_EQ(webp->IsLoaded(), c.loads);
    if (c.loads) {
      EXPECT_EQ(webp->GetFrameCount(), 3u);
    }
  }
  ResetSkinSources();
  CPaintManagerUI::SetResourcePath(L"");
}

}  // namespace
