#!/usr/bin/env python3
"""Writes the seed folders of the fuzz targets over media parameter sets, property lists and keyed archives.

The samples are small hand-made inputs: the parameter sets of a 320x180 H.264 stream and a 160x90 HEVC stream (as
the encoder of the media fixtures writes them), packets in both NAL layouts, avcC records, and property lists and
colour archives like the player's state files. Run from the repository root; the folders are committed."""
import os
import plistlib
import struct

H264_SPS = bytes.fromhex("6764000dacd94141fb011000000300100000030320f1429960")
H264_PPS = bytes.fromhex("68ef8fcb")
H264_SEI = bytes.fromhex("0605" "04" "01020304" "80")
H264_IDR = bytes.fromhex("658884004" "7dae3985bd757da423e8389")
HEVC_VPS = bytes.fromhex("40010c01ffff02200000030090000003000003003c959409")
HEVC_SPS = bytes.fromhex("42010102200000030090000003000003003ca00a080f136595952930bc05a84880482000000300200000030321")
HEVC_PPS = bytes.fromhex("4401c073c189")


def annexb(*units, long_codes=False):
    code = b"\x00\x00\x00\x01" if long_codes else b"\x00\x00\x01"
    return b"".join(code + u for u in units)


def prefixed(n, *units):
    return b"".join(len(u).to_bytes(n, "big") + u for u in units)


def avcc(n, sps, pps):
    return (bytes([1, sps[1], sps[2], sps[3], 0xFC | (n - 1), 0xE1]) + struct.pack(">H", len(sps)) + sps +
            b"\x01" + struct.pack(">H", len(pps)) + pps)


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    nal = "application/engine/input/tests/fuzz/seeds-nal-units"
    # First byte: NAL length size − 1.
    write(nal, "annexb-3", bytes([3]) + annexb(H264_SPS, H264_PPS, H264_SEI, H264_IDR))
    write(nal, "annexb-long-codes", bytes([3]) + annexb(H264_SPS, H264_PPS, H264_IDR, long_codes=True))
    write(nal, "prefixed-4", bytes([3]) + prefixed(4, H264_SEI, H264_IDR))
    write(nal, "prefixed-2", bytes([1]) + prefixed(2, H264_SPS, H264_PPS, H264_IDR))
    write(nal, "prefixed-1", bytes([0]) + prefixed(1, H264_SEI, H264_PPS))
    write(nal, "avcc-4", bytes([3]) + avcc(4, H264_SPS, H264_PPS))
    write(nal, "avcc-2", bytes([1]) + avcc(2, H264_SPS, H264_PPS))
    write(nal, "truncated-prefix", bytes([3]) + prefixed(4, H264_IDR)[:-3])
    write(nal, "start-code-that-is-also-a-length", bytes([2]) + b"\x00\x00\x01\x65\x88")

    fd = "platform/coremedia/tests/fuzz/seeds-format-descriptions"
    # First byte: bit 0 = HEVC, bits 1-2 pick the header length (1, 2, 4, and 3, which is refused).
    write(fd, "h264-4", bytes([0b100]) + annexb(H264_SPS, H264_PPS))
    write(fd, "h264-1", bytes([0b000]) + annexb(H264_SPS, H264_PPS))
    write(fd, "h264-no-pps", bytes([0b100]) + annexb(H264_SPS))
    write(fd, "h264-bare-sps", bytes([0b100]) + H264_SPS)
    write(fd, "h264-header-3", bytes([0b110]) + annexb(H264_SPS, H264_PPS))
    write(fd, "hevc-4", bytes([0b101]) + annexb(HEVC_VPS, HEVC_SPS, HEVC_PPS))
    write(fd, "hevc-2", bytes([0b011]) + annexb(HEVC_VPS, HEVC_SPS, HEVC_PPS))
    write(fd, "hevc-no-vps", bytes([0b101]) + annexb(HEVC_SPS, HEVC_PPS))
    write(fd, "hevc-bare-sps", bytes([0b101]) + HEVC_SPS)

    pl = "platform/foundation/tests/fuzz/seeds-property-lists"
    playlist = {"name": "Evening", "isShuffled": True, "repeatMode": 1,
                "items": [{"url": "file:///home/me/Films/a.mkv", "externalURLs": ["file:///home/me/Films/a.srt"],
                           "lastPlayedTime": 12.5}]}
    settings = {"subtitleFontSize": 24.0, "recentDocuments": ["file:///tmp/x.mp4"], "disableNetworkVolumeIOCache": True,
                "windowFrame": "{{0, 0}, {640, 360}}", "blob": b"\x00\x01\x02", "big": 2 ** 40, "negative": -3}
    write(pl, "playlist.bplist", plistlib.dumps(playlist, fmt=plistlib.FMT_BINARY))
    write(pl, "settings.bplist", plistlib.dumps(settings, fmt=plistlib.FMT_BINARY))
    write(pl, "settings.xml", plistlib.dumps(settings, fmt=plistlib.FMT_XML))
    write(pl, "nested.bplist", plistlib.dumps({"a": [[[{"b": [1, 2.5, "c"]}]]]}, fmt=plistlib.FMT_BINARY))
    write(pl, "empty-dict.bplist", plistlib.dumps({}, fmt=plistlib.FMT_BINARY))
    write(pl, "truncated.bplist", plistlib.dumps(playlist, fmt=plistlib.FMT_BINARY)[:-10])

    ka = "platform/foundation/tests/fuzz/seeds-keyed-archives"

    def archive(objects):
        return plistlib.dumps({"$archiver": "NSKeyedArchiver", "$version": 100000,
                               "$top": {"root": plistlib.UID(1)}, "$objects": ["$null"] + objects},
                              fmt=plistlib.FMT_BINARY)

    color_class = {"$classname": "NSColor", "$classes": ["NSColor", "NSObject"]}
    write(ka, "rgb", archive([{"NSColorSpace": 2, "NSRGB": b"0.25 0.5 0.75 1\x00", "$class": plistlib.UID(2)},
                              color_class]))
    write(ka, "grey", archive([{"NSColorSpace": 4, "NSWhite": b"0.5 0.8\x00", "$class": plistlib.UID(2)},
                               color_class]))
    write(ka, "cmyk", archive([{"NSColorSpace": 5, "NSCMYK": b"0.1 0.2 0.3 0.4 1\x00", "$class": plistlib.UID(2)},
                               color_class]))
    write(ka, "uid-out-of-range", archive([{"NSColorSpace": 2, "$class": plistlib.UID(9)}, color_class]))
    write(ka, "cycle", archive([{"NSColorSpace": 2, "NSRGB": plistlib.UID(1), "$class": plistlib.UID(2)},
                                color_class]))

    # Legacy playlist files and the bookmark data in their entries ("book" header, string and array items, a table
    # of contents whose path-components entry names the file).
    lp = "application/document/tests/fuzz/seeds-legacy-playlists"

    def bookmark(path):
        data = bytearray(b"book" + bytes(4) + struct.pack("<II", 0x10040000, 48) + bytes(32))
        data += bytes(4)
        offsets = []
        for part in [p for p in path.split("/") if p]:
            offsets.append(len(data) - 48)
            text = part.encode()
            data += struct.pack("<II", len(text), 0x0101) + text
            data += bytes(-len(data) % 4)
        array = len(data) - 48
        data += struct.pack("<II", 4 * len(offsets), 0x0601) + b"".join(struct.pack("<I", o) for o in offsets)
        table = len(data) - 48
        data += struct.pack("<IIIII", 32, 0xFFFFFFFE, 1, 0, 1) + struct.pack("<III", 0x1004, array, 0)
        data[48:52] = struct.pack("<I", table)
        data[4:8] = struct.pack("<I", len(data))
        return bytes(data)

    def entry(movie, subtitles=()):
        return {"movie": {"URL": bookmark(movie)}, "subtitles": [{"URL": bookmark(s)} for s in subtitles]}

    full = {"items": [entry("/Users/me/Movies/Show S01E01.mkv", ["/Users/me/Movies/Show S01E01.srt"]),
                      entry("/Users/me/Movies/Show S01E02.mkv")], "current": 1, "repeatMode": 2, "shuffle": False}
    write(lp, "binary.tavren", plistlib.dumps(full, fmt=plistlib.FMT_BINARY))
    write(lp, "xml.tavren", plistlib.dumps(full, fmt=plistlib.FMT_XML))
    write(lp, "array.tavren", plistlib.dumps([entry("/a.mkv")], fmt=plistlib.FMT_BINARY))
    write(lp, "mistyped.tavren", plistlib.dumps({"items": [{"movie": "x"}, 3], "current": "1", "repeatMode": True},
                                                fmt=plistlib.FMT_BINARY))
    write(lp, "bookmark", bookmark("/Volumes/Disk/movie.mkv"))
    looped = bytearray(bookmark("/a"))
    looped[-20:-16] = looped[48:52]
    write(lp, "bookmark-loop", bytes(looped))
    write(lp, "bookmark-cut", bookmark("/Volumes/Disk/movie.mkv")[:70])

    avi_seeds("application/engine/playback/tests/fuzz/seeds-avi-chunks")
    settings_seeds()


def settings_seeds():
    """Stored forms of media items, a preferences file, shortcut presets and equaliser preset files."""
    binary = lambda value: plistlib.dumps(value, fmt=plistlib.FMT_BINARY)
    sf = "application/playlist/fuzz/stored-forms-seeds"
    url = {"relative": "Show%20S01E02.mkv", "base": {"relative": "file:///media/"}}
    indexes = {"indexes": [{"location": 1, "length": 3}, {"location": 10, "length": 1}]}
    write(sf, "url.bplist", binary(url))
    write(sf, "url-absolute.bplist", binary({"relative": "https://example.com/a.m3u8?x=1#t"}))
    write(sf, "indexes.bplist", binary(indexes))
    write(sf, "indexes-negative.bplist", binary({"indexes": [{"location": -1, "length": 2}]}))
    write(sf, "point.bplist", binary([1.5, -2.0]))
    write(sf, "transform.xml", plistlib.dumps([1.0, 0.0, 0.0, 1.0, 10.0, 20.0], fmt=plistlib.FMT_XML))
    write(sf, "item.bplist", binary({"url": url, "selected": indexes, "zoomCenter": [0.5, 0.5],
                                     "transform": [0.0, 1.0, -1.0, 0.0, 0.0, 0.0], "urls": [url, url]}))

    pf = "application/foundation/fuzz/preferences-seeds"
    device = binary([{"identifier": "Built-in Output", "channelCount": 2, "delay": 0.25,
                      "passthroughCodecs": [0, 1]}])
    prefs = {"Tavren_theme": 1, "Tavren_autoPlay": True, "Tavren_playSpeeds": [0.5, 1.0, 2.0],
             "Tavren_codecBindings": {"h264": "qt", "hevc": "ff"}, "Tavren_userShortcuts": {"togglePlay:0": " "},
             "Tavren_networkCacheSizeLimit": 4096, "Tavren_audioDeviceInfo": [device],
             "Tavren_autoHidesMenuBarInFullScreen": 2, "Tavren_hdrToneMapping": 2, "Tavren_preferencesPage": "x",
             "Tavren_keywordsToIgnore": ["sample", "trailer"], "NSQuitAlwaysKeepsWindows": True, "Other": 1}
    write(pf, "preferences.bplist", binary(prefs))
    write(pf, "preferences.xml", plistlib.dumps(prefs, fmt=plistlib.FMT_XML))
    write(pf, "mistyped.bplist", binary({"Tavren_theme": "dark", "Tavren_audioDeviceInfo": b"\x00",
                                          "Tavren_defaultVideoEQPresetId": -4, "Tavren_networkCacheSizeLimit": -1}))
    write(pf, "array.bplist", binary([1, 2, 3]))

    sp = "application/foundation/fuzz/shortcut-seeds"
    write(sp, "preset.bplist", binary({"reopenMedia:0": "\u2318R", "togglePlay:0": " ",
                                       "seekForward:1": "\u2303\u2325\u21e7\u2318leftMouseClick",
                                       "zoomIn:0": "\u21e7pressure", "none:0": ""}))
    write(sp, "preset.xml", plistlib.dumps({"a:0": "\u2318\u2318x", "b:0": "tap"}, fmt=plistlib.FMT_XML))
    write(sp, "not-texts.bplist", binary({"a:0": 1}))
    write(sp, "text-modifiers", "\u21e7\u2303a".encode())
    write(sp, "text-event", "\u2318rightMouseDoubleClick".encode())

    eq = "application/media/fuzz/eq-seeds"
    # First byte: 1 for the audio store, 0 for the video store.
    audio = [{"id": 100, "name": "Mine", "values": [float(v) for v in range(-5, 5)]},
             {"id": 7, "name": "Built-in", "values": [0.0] * 10}]
    video = [{"id": 1, "name": "Warm", "filters": [
        {"name": "CIColorControls", "values": [1.1, 0.05, 1.0], "isEnabled": True},
        {"name": "Unknown", "values": [], "isEnabled": False}]}]
    write(eq, "audio", b"\x01" + binary(audio))
    write(eq, "audio-damaged", b"\x01" + binary(audio + [{"id": "x"}]))
    write(eq, "video", b"\x00" + binary(video))
    write(eq, "video-xml", b"\x00" + plistlib.dumps(video, fmt=plistlib.FMT_XML))
    write(eq, "not-a-list", b"\x01" + binary({"id": 100}))
    # A name in an ASCII object with a byte past 127: no save could write it again.
    write(eq, "name-not-utf8", b"\x01" + binary([dict(audio[0], name="Xine")]).replace(b"TXine", b"T\xb7ine"))


def riff_chunk(cid, body):
    return cid + struct.pack("<I", len(body)) + body + (b"\x00" if len(body) & 1 else b"")


def riff_list(kind, list_type, *chunks, size=None):
    body = list_type + b"".join(chunks)
    return kind + struct.pack("<I", len(body) if size is None else size) + body


def avi_seeds(folder):
    """Small AVI files for the chunk walker: stream headers, data chunks, records, junk, damage and a cut."""
    strh_v = b"vids" + b"FMP4" + struct.pack("<IHHIIIIIIII", 0, 0, 0, 0, 1, 25, 0, 3, 0, 0, 0) + b"\x00" * 8
    strf_v = struct.pack("<IiiHH", 40, 16, 16, 1, 24) + b"FMP4" + b"\x00" * 20
    strh_a = b"auds" + b"\x00" * 4 + struct.pack("<IHHIIIIIIII", 0, 0, 0, 0, 1, 8000, 0, 0, 0, 0, 2) + b"\x00" * 8
    strf_a = struct.pack("<HHIIHH", 1, 1, 8000, 16000, 2, 16)
    hdrl = riff_list(b"LIST", b"hdrl", riff_chunk(b"avih", b"\x00" * 56),
                     riff_list(b"LIST", b"strl", riff_chunk(b"strh", strh_v), riff_chunk(b"strf", strf_v)),
                     riff_list(b"LIST", b"strl", riff_chunk(b"strh", strh_a), riff_chunk(b"strf", strf_a)))
    i_vop = b"\x00\x00\x01\xb6\x10\x20\x30"
    p_vop = b"\x00\x00\x01\xb6\x50\x20\x30"
    data = [riff_chunk(b"00dc", i_vop), riff_chunk(b"01wb", b"\x01\x02" * 5), riff_chunk(b"00dc", p_vop),
            riff_chunk(b"00dc", b""), riff_chunk(b"JUNK", b"\x00" * 7)]
    movi = riff_list(b"LIST", b"movi", *data, riff_list(b"LIST", b"rec ", riff_chunk(b"00dc", i_vop)))
    whole = riff_list(b"RIFF", b"AVI ", hdrl, movi)
    write(folder, "two-streams.avi", whole)
    write(folder, "cut.avi", whole[:len(whole) - 9])
    damaged = bytearray(whole)
    at = whole.index(b"00dc", len(hdrl)) + 20
    damaged[at:at + 6] = b"\xff\x01\x00\xfe\x99\x07"
    write(folder, "damaged.avi", bytes(damaged))
    write(folder, "huge-sizes.avi", riff_list(b"RIFF", b"AVI ", hdrl, riff_list(b"LIST", b"movi", b"00dc\xff\xff\xff\xff"),
                                              size=0xFFFFFFF0))
    extended = whole + riff_list(b"RIFF", b"AVIX", riff_list(b"LIST", b"movi", riff_chunk(b"00dc", i_vop)))
    write(folder, "extended.avi", extended)


if __name__ == "__main__":
    main()
