// Parse speed of CMarkup on a generated layout XML of about 1 MB (UTF-8): nested layouts with
// controls carrying typical attributes, some entities and comments. Reports MB/s for the whole
// load from bytes (UTF-8 conversion plus parse) and for the parse of a text already in UTF-16.
// Run by hand:
//   wine64 markup_bench.exe [megabytes] [rounds]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "markup.h"

using SkinUI::CMarkup;
using SkinUI::CMarkupElement;

namespace {

// Converts the performance counter to seconds since an arbitrary origin; only differences are
// used.
double NowSeconds() {
  LARGE_INTEGER frequency, counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Writes a header and then repeats one block of markup until the size reaches targetBytes. Because
// the size is checked only before each block, the result can overshoot by at most one block.
std::string MakeLayout(size_t targetBytes) {
  std::string xml =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      "<Window size=\"800,600\" caption=\"0,0,0,30\" roundcorner=\"5,5\" mininfo=\"400,300\">\r\n"
      "  <Font id=\"0\" name=\"\xE5\xBE\xAE\xE8\xBD\xAF\xE9\x9B\x85\xE9\xBB\x91\" size=\"12\"/>\r\n"
      "  <VerticalLayout bkcolor=\"#FF1D2129\">\r\n";
  int n = 0;
  while (xml.size() < targetBytes) {
    // The counter gives each block distinct names and groups, so no two blocks share a name.
    const std::string id = std::to_string(n++);
    xml += "    <!-- page " + id + " -->\r\n"
           "    <HorizontalLayout name=\"row" + id + "\" height=\"40\" inset=\"10,5,10,5\" "
           "childpadding=\"8\">\r\n"
           "      <Label name=\"lbl" + id + "\" text=\"Install &amp; run &lt;" + id + "&gt;\" "
           "font=\"0\" textcolor=\"#FFFFFFFF\" textpadding=\"15,8,0,8\" width=\"120\"/>\r\n"
           "      <Button name=\"btn" + id + "\" text=\"\xE5\xAE\x89\xE8\xA3\x85\" "
           "normalimage=\"file='btn.png' source='0,0,100,30' corner='4,4,4,4'\" "
           "hotimage=\"file='btn.png' source='0,30,100,60'\" width=\"100\" height=\"30\"/>\r\n"
           "      <Option name=\"opt" + id + "\" group=\"g" + id + "\" selected=\"true\">"
           "option text</Option>\r\n"
           "    </HorizontalLayout>\r\n";
  }
  xml += "  </VerticalLayout>\r\n</Window>\r\n";
  return xml;
}

}  // namespace

int main(int argc, char** argv) {
  const double megabytes = argc > 1 ? atof(argv[1]) : 1.0;
  const int rounds = argc > 2 ? atoi(argv[2]) : 50;
  const std::string bytes = MakeLayout(static_cast<size_t>(megabytes * 1024 * 1024));
  const double mb = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);

  // LoadFromMem takes a non-const BYTE pointer, so the const string is copied into a writable
  // buffer that every load below reuses.
  std::vector<char> copy(bytes.begin(), bytes.end());
  CMarkup xml;
  // Only this first load is checked. The timed rounds below parse the same bytes again without
  // checking.
  if (!xml.LoadFromMem(reinterpret_cast<BYTE*>(copy.data()), static_cast<DWORD>(copy.size()))) {
    fprintf(stderr, "parse failed\n");
    return 1;
  }
  int elements = 0;
  // Walks the tree depth first with an explicit stack. Each element pushes its next sibling and
  // then its first child, so the child is popped first, each element is counted once, and the root
  // is included.
  std::vector<CMarkupElement> stack{xml.GetRoot()};
  while (!stack.empty()) {
    CMarkupElement e = stack.back();
    stack.pop_back();
    ++elements;
    if (e.GetSibling().IsValid()) stack.push_back(e.GetSibling());
    if (e.GetChild().IsValid()) stack.push_back(e.GetChild());
  }

  // best starts far above any real time, so the first round always replaces it.
  double best = 1e9, total = 0;
  for (int i = 0; i < rounds; ++i) {
    const double t0 = NowSeconds();
    xml.LoadFromMem(reinterpret_cast<BYTE*>(copy.data()), static_cast<DWORD>(copy.size()));
    const double dt = NowSeconds() - t0;
    best = dt < best ? dt : best;
    total += dt;
  }
  // The UTF-16 text once, then parse only.
  CMarkup probe;
  probe.LoadFromMem(reinterpret_cast<BYTE*>(copy.data()), static_cast<DWORD>(copy.size()));
  // Skips the three bytes that MakeLayout writes before "<?xml". The first call passes no buffer
  // and returns the needed length in UTF-16 units; the second call fills a string of that length.
  const int wideLength = MultiByteToWideChar(CP_UTF8, 0, bytes.data() + 3,
                                             static_cast<int>(bytes.size() - 3), nullptr, 0);
  std::wstring wide(static_cast<size_t>(wideLength), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes.data() + 3, static_cast<int>(bytes.size() - 3), &wide[0],
                      wideLength);
  double bestParse = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const double t0 = NowSeconds();
    // Only the parse is timed here; there is no byte conversion.
    xml.Load(wide);
    const double dt = NowSeconds() - t0;
    bestParse = dt < bestParse ? dt : bestParse;
  }
  printf("document: %.2f MB UTF-8, %d elements, %d rounds\n", mb, elements, rounds);
  printf("load from UTF-8 bytes: best %.2f ms (%.1f MB/s), mean %.2f ms (%.1f MB/s)\n",
         best * 1000, mb / best, total / rounds * 1000, mb / (total / rounds));
  printf("parse of UTF-16 text:  best %.2f ms (%.1f MB/s)\n", bestParse * 1000, mb / bestParse);
  return 0;
}
