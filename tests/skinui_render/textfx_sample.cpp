// Renders one sheet of the text effects to a PNG for a person to look at (not a test):
//   textfx_sample.exe out.png
#include <cstdio>

#include "paintmanager.h"
#include "textfx_outlinetext.h"
#include "textfx_testutil.h"
#include "textshadow.h"

using namespace SkinUI;
using namespace SkinUI::TextFx;

// Draws each effect on one canvas and prints the shadow timings. It returns 2 without an output
// path, 1 if the PNG cannot be written, and 0 otherwise.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: textfx_sample out.png\n");
    return 2;
  }
  // A light grey background, so that white outlines and glows stay visible.
  textfx_test::Canvas canvas(640, 400, 0xFFF0F0F0);
  {
    auto graphics = canvas.Graphics();
    Gdiplus::FontFamily family(textfx_test::kFace);
    Gdiplus::StringFormat format;
    struct Row {
      const char* name;
      void (*apply)(OutlineText&);
    };
    // Each row sets up one effect on a fresh OutlineText and is drawn once with the same text.
    const Row rows[] = {
        {"outline", [](OutlineText& t) { t.TextOutline(0xFF2060C0, 0xFFFFFFFF, 4); }},
        {"glow", [](OutlineText& t) { t.TextGlow(0xFFFFFFFF, 0x40FF4000, 8); }},
        {"double outline", [](OutlineText& t) { t.TextDblOutline(0xFFFFE000, 0xFF000000, 0xFFE03030, 3, 4); }},
        {"gradient outline", [](OutlineText& t) { t.TextGradOutline(0xFFFFFFFF, 0xFF0040FF, 0xFF00E0A0, 8, 1); }},
        {"only outline + shadow",
         [](OutlineText& t) {
           t.TextOnlyOutline(0xFF202020, 2, true);
           t.SetShadow(0x60000000, 4, 4, 4);
           t.EnableShadow(true);
         }},
    };
    // Rows start at y = 5 and step 60 px, so five rows reach y = 245.
    int y = 5;
    for (const Row& row : rows) {
      // A new object per row keeps one row's settings out of the next.
      OutlineText text;
      row.apply(text);
      text.DrawString(graphics.get(), &family, Gdiplus::FontStyleBold, 44, L"Varnholt", 20, y, &format);
      y += 60;
    }
    // The GDI drawing form, placed at the top right beside the rows.
    OutlineText glowGdi;
    glowGdi.TextGlow(0xFF1D2129, 0x64000000, 3);
    glowGdi.GdiDrawString(graphics.get(), textfx_test::SampleLogFont(40), L"GDI path", 360, 10);
  }
  // The Graphics block has ended, so its drawing is done before GDI draws the shadow on the same
  // DC.
  CPaintManagerUI manager;
  // Registered as id 0, the font index passed to DrawTextShadow below.
  manager.AddFont(0, textfx_test::kFace, 36, true, false, false);
  TextShadowParams params;
  params.enabled = true;
  params.offsetX = 4;
  params.offsetY = 4;
  params.shadowColor = 0xFF000000;
  params.blurSigma1 = params.blurSigma2 = 2.0;
  const RECT rc{330, 300, 630, 380};
  // The first drawing builds and blurs; the second comes from the cache.
  for (int pass = 0; pass < 2; ++pass) {
    LARGE_INTEGER start, end, frequency;
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&start);
    textshadow::DrawTextShadow(canvas.dc(), &manager, rc, L"Shadow", -1, 0xFFFFA000, 0,
                               DT_CENTER | DT_VCENTER | DT_SINGLELINE, params);
    ::QueryPerformanceCounter(&end);
    // Milliseconds are ticks times 1000 over the frequency: 5000 ticks at 10,000,000 per second
    // give 0.5 ms.
    std::printf("shadowed text 300x80, %s: %.3f ms\n", pass == 0 ? "built" : "cached",
                1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart));
  }
  return canvas.SavePng(argv[1]) ? 0 : 1;
}
