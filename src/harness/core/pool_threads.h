#pragma once

namespace pavlune {

// How long an idle pool thread waits for work before it ends. mimalloc gives a thread's pages back
// only when that thread allocates again or ends, so a pool thread that parsed a large file keeps the
// pages the loop later freed for as long as it idles: with 10,000 conversations that is about 7 MiB
// held for Qt's default 30 s. Starting a thread again after a pause costs far less than a pool job.
inline constexpr int kIdlePoolThreadMs = 2000;

}  // namespace pavlune
