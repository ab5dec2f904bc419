// The source that the shared precompiled header (cmake/PavlunePch.cmake) is built beside; the
// header is all it holds.
