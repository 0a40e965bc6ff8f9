// Lookup speed of CStdStringPtrMap, by default at the paint manager's size (83 buckets): 100k
// lookups of control-like names, with and without move-to-front, hits and misses. Run by hand:
//   wine64 skinui_core_bench.exe [keys] [lookups] [buckets]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "stdstringptrmap.h"
#include "uistring.h"

using SkinUI::CStdStringPtrMap;
using SkinUI::CUIString;

namespace {

// Milliseconds since an arbitrary origin, from the performance counter; only differences matter.
double NowMs() {
  LARGE_INTEGER frequency, counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return 1000.0 * static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The time taken by one batch of lookups and how many of them returned a non-null value.
struct Result {
  double ms;
  size_t found;
};

// Cycles through probes by index modulo their count, so lookups may exceed probes.size(). The
// optimize flag is passed straight to Find.
Result Run(CStdStringPtrMap& map, const std::vector<CUIString>& probes, int lookups,
           bool optimize) {
  size_t found = 0;
  const double start = NowMs();
  for (int i = 0; i < lookups; ++i) {
    if (map.Find(probes[static_cast<size_t>(i) % probes.size()].View(), optimize) != nullptr) {
      ++found;
    }
  }
  return Result{NowMs() - start, found};
}

}  // namespace

int main(int argc, char** argv) {
  const int keyCount = argc > 1 ? atoi(argv[1]) : 1000;
  const int lookups = argc > 2 ? atoi(argv[2]) : 100000;
  const int buckets = argc > 3 ? atoi(argv[3]) : 83;
  // Zero or negative counts end the run before the map is built, and so does text that atoi reads
  // as 0.
  if (keyCount <= 0 || lookups <= 0 || buckets <= 0) {
    fprintf(stderr, "usage: skinui_core_bench [keys > 0] [lookups > 0] [buckets > 0]\n");
    return 2;
  }

  CStdStringPtrMap map(buckets);
  std::vector<CUIString> keys;
  std::vector<CUIString> misses;
  // Keys and misses have different prefixes, so no miss can match a key.
  for (int i = 0; i < keyCount; ++i) {
    keys.push_back(SkinUI::FormatWideString(L"BtnInstallOption%d", i));
    misses.push_back(SkinUI::FormatWideString(L"LabelMissing%d", i));
  }
  const double insertStart = NowMs();
  // Each value points at its own key. The keys vector does not change after this, so the pointers
  // stay valid while the map is used.
  for (size_t i = 0; i < keys.size(); ++i) map.Insert(keys[i].View(), &keys[i]);
  const double insertMs = NowMs() - insertStart;

  const Result hits = Run(map, keys, lookups, true);
  const Result hitsPlain = Run(map, keys, lookups, false);
  const Result missed = Run(map, misses, lookups, true);

  printf("keys %d, buckets %d, insert %.3f ms\n", keyCount, map.GetBucketCount(), insertMs);
  printf("%d hits (move-to-front): %.3f ms, %.1f ns/lookup, found %zu\n", lookups, hits.ms,
         hits.ms * 1e6 / lookups, hits.found);
  printf("%d hits (no reordering): %.3f ms, %.1f ns/lookup, found %zu\n", lookups, hitsPlain.ms,
         hitsPlain.ms * 1e6 / lookups, hitsPlain.found);
  printf("%d misses:               %.3f ms, %.1f ns/lookup, found %zu\n", lookups, missed.ms,
         missed.ms * 1e6 / lookups, missed.found);
  // Exit code 0 only if every move-to-front lookup hit and no miss was found; the run without
  // reordering is not checked.
  return hits.found == static_cast<size_t>(lookups) && missed.found == 0 ? 0 : 1;
}
