// Cost of the layouts' position pass without a window: a generated tree of nested vertical and
// horizontal layouts (rows of fixed, stretch, padded and aligned children, some hidden and some
// floating) and a tile layout of equal cells are positioned again and again at alternating sizes,
// so that every pass really moves the children. Reports the median and the fastest pass in
// microseconds for each tree. Run by hand:
//   wine64 layout_bench.exe [rows] [passes]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dialogbuilder.h"
#include "layoutcontrols.h"
#include "paintmanager.h"

using namespace SkinUI;

namespace {

double NowUs() {
  LARGE_INTEGER frequency, counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return 1e6 * static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::wstring BoxTree(int rows) {
  std::wstring xml = L"<Window><VerticalLayout inset=\"4,4,4,4\" childpadding=\"0,3\">";
  for (int i = 0; i < rows; ++i) {
    xml +=
        L"<HorizontalLayout height=\"" + std::to_wstring(20 + i % 7) +
        L"\" childpadding=\"4\" childvalign=\"" + (i % 2 ? L"vcenter" : L"bottom") +
        L"\" ExpandBalance=\"" + (i % 3 ? L"true" : L"false") + L"\">"
        L"<Control width=\"40\" height=\"12\"/><Control padding=\"2,1,2,1\"/>"
        L"<Control minwidth=\"10\" maxwidth=\"90\"/><Control visible=\"false\" width=\"30\"/>"
        L"<Control float=\"true\" pos=\"1,1,9,9\"/>"
        L"<VerticalLayout width=\"60\" childalign=\"center\"><Control width=\"20\" height=\"5\"/>"
        L"<Control/><Control height=\"4\" floatalign=\"right\"/></VerticalLayout>"
        L"<Control/></HorizontalLayout>";
  }
  return xml + L"</VerticalLayout></Window>";
}

std::wstring TileTree(int cells) {
  std::wstring xml =
      L"<Window><TileLayout itemsize=\"60,40\" childpadding=\"6,4\" inset=\"2,2,2,2\">";
  for (int i = 0; i < cells; ++i) xml += L"<Control padding=\"1,1,1,1\"/>";
  return xml + L"</TileLayout></Window>";
}

void Run(const char* what, const std::wstring& xml, int passes) {
  CPaintManagerUI manager;
  CDialogBuilder builder;
  CControlUI* root = builder.BuildLayout(xml, {}, nullptr, &manager);
  if (root == nullptr) {
    std::printf("%s: layout not built\n", what);
    return;
  }
  manager.AttachRootControl(root);
  std::vector<double> times;
  times.reserve(static_cast<size_t>(passes));
  for (int i = 0; i < passes; ++i) {
    const RECT area{0, 0, 640 + (i % 2) * 37, 20000 + (i % 2) * 11};
    const double start = NowUs();
    root->SetPos(area, false);
    times.push_back(NowUs() - start);
  }
  std::sort(times.begin(), times.end());
  std::printf("%s: %d passes, median %.1f us, fastest %.1f us\n", what, passes,
              times[times.size() / 2], times.front());
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 400;
  const int passes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 300;
  RegisterLayoutControls();
  Run("box layouts", BoxTree(rows), passes);
  Run("tile layout", TileTree(rows * 4), passes);
  return 0;
}
