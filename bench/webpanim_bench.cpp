// Cost of an animated WebP in CWebpAnimUI: decoding the whole animation at load (the one time
// cost) against showing one frame (the per-paint copy into the reused GDI+ bitmap). Make a file,
// e.g. 20 frames of 320 x 240:
//   for i in $(seq 1 20); do convert -size 320x240 plasma: f$i.png; done
//   img2webp -lossy -d 100 f*.png -o anim.webp
// Run by hand:
//   wine64 webpanim_bench.exe anim.webp [rounds]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gifanim.h"
#include "imageloader.h"
#include "renderkit.h"

using namespace SkinUI;

namespace {

double NowSeconds() {
  LARGE_INTEGER frequency, counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: webpanim_bench file.webp [rounds]\n");
    return 2;
  }
  const std::wstring file = argv[1];
  const int rounds = argc > 2 ? std::max(1, _wtoi(argv[2])) : 20;
  const std::vector<BYTE> bytes = imageloader::ReadImageBytes(file);
  if (bytes.empty()) {
    std::fprintf(stderr, "cannot read the file\n");
    return 1;
  }
  RegisterRenderEngine();

  double decodeTotal = 0;
  AnimatedImage animation;
  for (int i = 0; i < rounds; ++i) {
    AnimatedImage decoded;
    const double start = NowSeconds();
    if (!DecodeWebpAnimation(bytes.data(), bytes.size(), &decoded)) return 1;
    decodeTotal += NowSeconds() - start;
    animation = std::move(decoded);
  }

  CWebpAnimUI control;
  control.SetAttribute(L"bkimage", file);
  control.InitWebpImage();
  if (!control.IsLoaded()) return 1;
  const UINT frames = control.GetFrameCount();
  const int copies = rounds * 50;
  const double start = NowSeconds();
  for (int i = 0; i < copies; ++i) control.GetFrameBitmap(static_cast<UINT>(i) % frames);
  const double copyTotal = NowSeconds() - start;

  std::printf("%u frames of %u x %u, %zu bytes of file, %zu bytes decoded\n", frames,
              animation.canvasWidth, animation.canvasHeight, bytes.size(),
              animation.pixelBlock.size());
  std::printf("decode whole animation: %.2f ms (mean of %d)\n", decodeTotal * 1000 / rounds, rounds);
  std::printf("show one frame (copy into the bitmap): %.3f ms (mean of %d)\n",
              copyTotal * 1000 / copies, copies);
  return 0;
}
