// The benchmarks' clock: milliseconds since a QueryPerformanceCounter reading, and the time a piece
// of work takes. Header only; any thread.
#pragma once

#include <windows.h>

inline double Ms(const LARGE_INTEGER& from) {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart - from.QuadPart) * 1000.0 /
         static_cast<double>(frequency.QuadPart);
}

template <class Work>
double Timed(Work work) {
  LARGE_INTEGER start;
  QueryPerformanceCounter(&start);
  work();
  return Ms(start);
}
