/*
 * Collects microsecond timestamps for the stages of a frame and prints their averages to stderr
 * when the program exits. `reset` opens a frame and stamps its start, the atomic slots are then
 * filled, and `endFrame` adds their offsets to running sums.
 */
#pragma once
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
namespace zz {
enum Slot { PaintStart, SetupEnd, StartFillEnd, StillEnd, AddNodesEnd, LayEnd, LabelsEnd, SettleEnd, EdgeCompEnd, FrontCompEnd,
            BuildFirst, BuildLast, SortStart, SortEnd, FillFirst, FillLast, BandFirst, BandLast, BandsOnPainter, NSlots };
inline const char* names[] = {"PaintStart","SetupEnd","StartFillEnd","StillEnd","AddNodesEnd","LayEnd","LabelsEnd","SettleEnd","EdgeCompEnd","FrontCompEnd",
 "BuildFirst","BuildLast","SortStart","SortEnd","FillFirst","FillLast","BandFirst","BandLast","BandsOnPainter"};
inline std::atomic<int64_t> v[NSlots];
inline double sum[NSlots]; inline int frames = 0;
inline int64_t now() { return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
inline void reset() { for (auto& x : v) x = 0; v[BuildFirst] = v[FillFirst] = v[BandFirst] = INT64_MAX; v[PaintStart] = now(); }
inline void mark(Slot s) { v[s] = now(); }
/* Keeps the earliest time: a failed exchange reloads `o`, so the loop ends once another thread has
   stored an earlier one. */
inline void first(Slot s) { int64_t t = now(), o = v[s]; while (t < o && !v[s].compare_exchange_weak(o, t)) {} }
inline void last(Slot s) { int64_t t = now(), o = v[s]; while (t > o && !v[s].compare_exchange_weak(o, t)) {} }
/* `BandsOnPainter` is summed as it stands, not as an offset from the start. */
inline void endFrame() { ++frames; for (int i = 1; i < NSlots; ++i) sum[i] += i == BandsOnPainter ? v[i].load() : (v[i] - v[PaintStart]); }
struct Dump { ~Dump() { if (frames) for (int i = 1; i < NSlots; ++i) fprintf(stderr, "%-14s %8.0f\n", names[i], sum[i] / frames); } };
inline Dump dump;
}
