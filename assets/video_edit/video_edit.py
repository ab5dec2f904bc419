"""Joins video clips into one file with ffmpeg.

Every clip is scaled and padded to one frame size and rate and keeps its own sound (silence for a
clip without any); subtitles can be burnt in and music mixed under the clips' sound. pavlune's video
studio installs this file as backend/app/runtime/video_edit.py in its sandbox folder and calls
auto_edit from a one-off python3 script, which prints the answer as one JSON line. Nothing here
prints: ffmpeg's own output is captured, and every failure is answered as {"ok": False, "error"}.
"""

import json
import os
import shutil
import subprocess
import tempfile

SAMPLE_RATE = 44100


class EditError(Exception):
    pass


def _run(args, cwd=None):
    done = subprocess.run(args, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          errors="replace")
    if done.returncode != 0:
        tail = "\n".join(done.stderr.strip().splitlines()[-6:])
        raise EditError("%s 失败（exit %d）：%s" % (os.path.basename(args[0]), done.returncode, tail))
    return done.stdout


def _probe(path):
    text = _run(["ffprobe", "-v", "error", "-show_entries",
                 "format=duration:stream=codec_type,codec_name,width,height", "-of", "json", path])
    info = json.loads(text)
    streams = info.get("streams", [])
    video = next((s for s in streams if s.get("codec_type") == "video"), None)
    try:
        duration = float(info.get("format", {}).get("duration"))
    except (TypeError, ValueError):
        duration = 0.0
    return {
        "duration": round(duration, 3),
        "width": (video or {}).get("width"),
        "height": (video or {}).get("height"),
        "video_codec": (video or {}).get("codec_name"),
        "has_video": video is not None,
        "has_audio": any(s.get("codec_type") == "audio" for s in streams),
    }


def _existing(path, what):
    full = os.path.abspath(os.path.expanduser(str(path)))
    if not os.path.isfile(full):
        raise EditError("%s不存在：%s" % (what, path))
    return full


def _video_encoder():
    encoders = _run(["ffmpeg", "-hide_banner", "-encoders"])
    return "libx264" if " libx264 " in encoders else "mpeg4"


def _edit(assets, dst, width, height, fps, subtitles, music):
    missing = [name for name in ("ffmpeg", "ffprobe") if shutil.which(name) is None]
    if missing:
        raise EditError("缺少程序：%s（请先安装 ffmpeg）" % "、".join(missing))
    if not assets:
        raise EditError("至少需要一个素材路径")
    width, height, fps = int(width), int(height), int(fps)
    if width < 1 or height < 1 or fps < 1:
        raise EditError("宽高和帧率必须为正整数")
    clips = [_existing(path, "素材") for path in assets]
    output = os.path.abspath(os.path.expanduser(str(dst)))
    os.makedirs(os.path.dirname(output), exist_ok=True)

    inputs, filters, joined = [], [], []
    opened = 0  # inputs given to ffmpeg so far; each is referred to by its number

    def add_input(*args):
        nonlocal opened
        inputs.extend(args)
        opened += 1
        return opened - 1

    for index, clip in enumerate(clips):
        info = _probe(clip)
        if not info["has_video"]:
            raise EditError("素材没有视频画面：%s" % assets[index])
        video_at = add_input("-i", clip)
        filters.append("[%d:v:0]scale=%d:%d:force_original_aspect_ratio=decrease,"
                       "pad=%d:%d:(ow-iw)/2:(oh-ih)/2,setsar=1,fps=%d,format=yuv420p[v%d]"
                       % (video_at, width, height, width, height, fps, index))
        audio_at = video_at
        if not info["has_audio"]:
            audio_at = add_input("-f", "lavfi", "-t", "%.3f" % max(info["duration"], 0.04), "-i",
                                 "anullsrc=channel_layout=stereo:sample_rate=%d" % SAMPLE_RATE)
        filters.append("[%d:a:0]aresample=%d,aformat=channel_layouts=stereo[a%d]"
                       % (audio_at, SAMPLE_RATE, index))
        joined.append("[v%d][a%d]" % (index, index))
    filters.append("%sconcat=n=%d:v=1:a=1[vj][aj]" % ("".join(joined), len(clips)))
    video_out, audio_out = "[vj]", "[aj]"

    with tempfile.TemporaryDirectory(prefix="video_edit_") as work:
        if subtitles:
            # ffmpeg reads the subtitle file by a name inside the filter text; a copy under a plain
            # name in the working folder keeps quotes and spaces of the user's path out of it.
            extension = os.path.splitext(str(subtitles))[1].lower() or ".srt"
            shutil.copyfile(_existing(subtitles, "字幕文件"), os.path.join(work, "subtitles" + extension))
            filters.append("%ssubtitles=subtitles%s[vs]" % (video_out, extension))
            video_out = "[vs]"
        if music:
            music_at = add_input("-stream_loop", "-1", "-i", _existing(music, "音乐文件"))
            filters.append("[%d:a:0]aresample=%d,aformat=channel_layouts=stereo,volume=0.5[m]"
                           % (music_at, SAMPLE_RATE))
            filters.append("%s[m]amix=inputs=2:duration=first:dropout_transition=0[am]" % audio_out)
            audio_out = "[am]"
        _run(["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", *inputs,
              "-filter_complex", ";".join(filters), "-map", video_out, "-map", audio_out,
              "-c:v", _video_encoder(), "-pix_fmt", "yuv420p", "-r", str(fps),
              "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart", output], cwd=work)

    info = _probe(output)
    return {"ok": True, "output": output,
            "info": {key: info[key] for key in ("duration", "width", "height", "video_codec")}}


def auto_edit(assets, dst, width=1280, height=720, fps=30, subtitles=None, music=None):
    """Joins `assets` into `dst`: {"ok": True, "output", "info": {duration, width, height,
    video_codec}} or {"ok": False, "error"}."""
    try:
        return _edit(list(assets or []), dst, width, height, fps, subtitles, music)
    except EditError as error:
        return {"ok": False, "error": str(error)}
    except (OSError, ValueError) as error:
        return {"ok": False, "error": "%s: %s" % (type(error).__name__, error)}
