#!/usr/bin/env python3
"""Generates application/values/LanguageTables.cpp, the language tables behind LanguageCode.

Source: Debian's iso-codes JSON (package iso-codes), /usr/share/iso-codes/json/iso_639-2.json and iso_639-5.json.
The generated file is committed, so a build never needs this script; run it again only to change the tables:

    python3 scripts/generate-language-tables.py [--iso-codes DIR] [--output FILE]

Rules applied to the standard's data:
- keys: every ISO 639-2 code in its terminology form except "cnr" (Montenegrin) and the reserved range "qaa-qtz",
  the ISO 639-5 collective codes listed in COLLECTIVE below that ISO 639-2 lacks, and "rcf" (Reunion Creole);
- English name: the first of the standard's alternative names ("Catalan; Valencian" gives "Catalan"), except the
  rows of KEEP_ALL, which keep every alternative (as written there), and the rows of OWN_NAMES, which carry a name of their own;
- native names: NATIVE below, exactly as written there (108 rows);
- two-letter codes: every ISO 639-1 code of the ISO 639-2 data, mapped to the terminology code;
- bibliographic codes: the ISO 639-2 B/T pairs;
- country codes: COUNTRY below.
The script checks the sizes (528, 184, 20, 10) and that no table has a duplicate key.
"""
import argparse
import json
import os
import sys
import unicodedata

NATIVE = {
    "afr": ('Afrikaans', 'Afrikaans'),
    "amh": ('Amharic', 'አማርኛ'),
    "ara": ('Arabic', 'العربية'),
    "ast": ('Asturian', 'Asturianu'),
    "aze": ('Azerbaijani', 'Azərbaycan'),
    "bel": ('Belarusian', 'Беларуская'),
    "ben": ('Bengali', 'বাংলা'),
    "bos": ('Bosnian', 'Bosanski'),
    "bul": ('Bulgarian', 'Български'),
    "cat": ('Catalan', 'català'),
    "ces": ('Czech', 'Čeština'),
    "cos": ('Corsican', 'Corsican'),
    "cym": ('Welsh', 'Cymraeg'),
    "dan": ('Danish', 'Dansk'),
    "deu": ('German', 'Deutsch'),
    "ell": ('Greek', 'Ελληνικά'),
    "epo": ('Esperanto', 'Esperanto'),
    "est": ('Estonian', 'eesti'),
    "eus": ('Basque', 'Euskal'),
    "fas": ('Persian', 'فارسی'),
    "fin": ('Finnish', 'Suomi'),
    "fra": ('French', 'Français'),
    "frr": ('Northern Frisian', 'Noard-Frysk'),
    "frs": ('Eastern Frisian', 'Eastern Frysk'),
    "fry": ('Western Frisian', 'Western Frysk'),
    "gla": ('Gaelic', 'Gàidhlig na h-Alba'),
    "gle": ('Irish', 'Gaeilge'),
    "glg": ('Galician', 'Galego'),
    "guj": ('Gujarati', 'ગુજરાતી'),
    "hau": ('Hausa', 'Hausa'),
    "haw": ('Hawaiian', 'ʻŌlelo Hawaiʻi'),
    "heb": ('Hebrew', 'עִברִית'),
    "hin": ('Hindi', 'हिंदी'),
    "hit": ('Hittite', 'Hittite'),
    "hmn": ('Hmong', 'Hmong'),
    "hrv": ('Croatian', 'hrvatski'),
    "hun": ('Hungarian', 'Magyar'),
    "hye": ('Armenian', 'հայերեն'),
    "ibo": ('Igbo', 'Igbo'),
    "ina": ('Interlingua', 'Interlingua'),
    "ind": ('Indonesian', 'Bahasa Indonesia'),
    "isl": ('Icelandic', 'icelandic'),
    "ita": ('Italian', 'Italiano'),
    "jav": ('Javanese', 'Jawa'),
    "jpn": ('Japanese', '日本語'),
    "kan": ('Kannada', 'ಕನ್ನಡ'),
    "kat": ('Georgian', 'ქართული'),
    "kaz": ('Kazakh', 'Қазақша'),
    "khm": ('Central Khmer', 'ភាសាខ្មែរ'),
    "kir": ('Kirghiz', 'киргизский'),
    "kor": ('Korean', '한국어'),
    "kur": ('Kurdish', 'Kurdî'),
    "lao": ('Lao', 'ລາວ'),
    "lat": ('Latin', 'Latinae'),
    "lav": ('Latvian', 'Latviešu'),
    "lit": ('Lithuanian', 'Lietuvos'),
    "ltz": ('Luxembourgish', 'Lëtzebuergesch'),
    "mal": ('Malayalam', 'മലയാളം'),
    "mar": ('Marathi', 'मराठी'),
    "mkd": ('Macedonian', 'Македонски'),
    "mlg": ('Malagasy', 'Malagasy'),
    "mon": ('Mongolian', 'Монгол'),
    "mri": ('Maori', 'Maori'),
    "msa": ('Malay', 'Malay'),
    "mya": ('Burmese', 'မြန်မာဘာသာ'),
    "nep": ('Nepali', 'नेपाली'),
    "nld": ('Dutch', 'Nederlands'),
    "nno": ('Norwegian Nynorsk', 'Norsk nynorsk'),
    "nob": ('Norwegian', 'Norwegian Bokmål'),
    "nor": ('Norwegian', 'Norsk bokmål'),
    "nya": ('Chichewa', 'Chichewa'),
    "pan": ('Panjabi', 'ਪੰਜਾਬੀ'),
    "pol": ('Polish', 'Polski'),
    "por": ('Portuguese', 'Português'),
    "pus": ('Pushto', 'پښتو'),
    "ron": ('Romanian', 'românesc'),
    "rus": ('Russian', 'Русский'),
    "sco": ('Scots', 'Scots'),
    "sin": ('Sinhala', 'සිංහල'),
    "slk": ('Slovak', 'slovenský'),
    "slv": ('Slovenian', 'slovenski'),
    "smo": ('Samoan', 'Samoa'),
    "sna": ('Shona', 'Shona'),
    "snk": ('Soninke', 'سنڌي'),
    "som": ('Somali', 'somali'),
    "spa": ('Spanish', 'Español'),
    "sqi": ('Albanian', 'Shqiptar'),
    "srp": ('Serbian', 'Српски'),
    "sun": ('Sundanese', 'Sunda'),
    "swa": ('Swahili', 'Kiswahili'),
    "swe": ('Swedish', 'Svenska'),
    "tam": ('Tamil', 'தமிழ்'),
    "tel": ('Telugu', 'తెలుగు'),
    "tgk": ('Tajik', 'Тоҷикистон'),
    "tgl": ('Tagalog', 'tagalog'),
    "tha": ('Thai', 'ไทย'),
    "tur": ('Turkish', 'Türkçe'),
    "ukr": ('Ukrainian', 'Українська'),
    "urd": ('Urdu', 'اردو'),
    "uzb": ('Uzbek', "O'zbekiston"),
    "vie": ('Vietnamese', 'Tiếng Việt'),
    "xal": ('Kalmyk', 'Kalmyk'),
    "xho": ('Xhosa', 'isiXhosa'),
    "yid": ('Yiddish', 'ייִדיש'),
    "yor": ('Yoruba', 'yorùbá'),
    "zha": ('Zhuang', 'Zhuang'),
    "zho": ('Chinese', '中文'),
    "zul": ('Zulu', 'Zulu'),
}

KEEP_ALL = {
    "arc": 'Official Aramaic (700-300 BCE); Imperial Aramaic (700-300 BCE)',
    "bej": 'Beja; Bedawiyet',
    "bin": 'Bini; Edo',
    "byn": 'Blin; Bilin',
    "crh": 'Crimean Tatar; Crimean Turkish',
    "fil": 'Filipino; Pilipino',
    "gsw": 'Swiss German; Alemannic; Alsatian',
    "hat": 'Haitian; Haitian Creole',
    "him": 'Himachali languages; Western Pahari languages',
    "iii": 'Sichuan Yi; Nuosu',
    "ile": 'Interlingue; Occidental',
    "kac": 'Kachin; Jingpho',
    "kal": 'Kalaallisut; Greenlandic',
    "kho": 'Khotanese; Sakan',
    "kik": 'Kikuyu; Gikuyu',
    "kua": 'Kuanyama; Kwanyama',
    "lim": 'Limburgan; Limburger; Limburgish',
    "mic": "Mi'kmaq; Micmac",
    "nav": 'Navajo; Navaho',
    "nbl": 'Ndebele, South; South Ndebele',
    "nde": 'Ndebele, North; North Ndebele',
    "nds": 'Low German; Low Saxon; German, Low; Saxon, Low',
    "new": 'Nepal Bhasa; Newari',
    "nso": 'Pedi; Sepedi; Northern Sotho',
    "nwc": 'Classical Newari; Old Newari; Classical Nepal Bhasa',
    "oss": 'Ossetian; Ossetic',
    "pam": 'Pampanga; Kapampangan',
    "pro": 'Provençal, Old (to 1500); Occitan, Old (to 1500)',
    "rar": 'Rarotongan; Cook Islands Maori',
    "rup": 'Aromanian; Arumanian; Macedo-Romanian',
    "tlh": 'Klingon; tlhIngan-Hol',
    "uig": 'Uighur; Uyghur',
    "zbl": 'Blissymbols; Blissymbolics; Bliss',
    "zxx": 'No linguistic content; Not applicable',
}

COLLECTIVE = [
    "aav", "alv", "aqa", "aql", "awd", "azc", "cba", "ccn", "ccs", "cdc", "cdd", "csu", "dmn", "egx", "esx",
    "euq", "gme", "gmq", "grk", "hyx", "iir", "itc", "jpx", "kdo", "ngf", "omq", "omv", "plf", "poz", "pqe",
    "pqw", "syd", "tbq", "trk", "tuw", "urj", "xgn", "xnd", "zhx", "zle", "zls", "zlw"
]

OWN_NAMES = {
    "ain": "Ainu (Japan)",
    "cai": "Central American Indian language",
    "ell": "Greek",
    "ina": "Interlingua",
    "nob": "Norwegian",
    "rcf": "Reunionese, Reunion Creole",
    "und": "(undetermined)",
    "wal": "Wolaytta",
}

DROPPED = {"cnr", "qaa-qtz"}

COUNTRY = [
    ("AL", "sqi"), ("ALB", "sqi"), ("CN", "zho"), ("CHN", "zho"), ("JP", "jpn"),
    ("JPN", "jpn"), ("KR", "kor"), ("KOR", "kor"), ("PL", "pol"), ("POL", "pol"),
]


def c_string(text):
    # Names are written in Unicode normal form C, which is also the form lookups compare in.
    text = unicodedata.normalize("NFC", text)
    out = []
    for ch in text:
        if ch == "\\" or ch == '"':
            out.append("\\" + ch)
        elif ord(ch) < 0x20:
            out.append("\\x%02x" % ord(ch))
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def build(iso_dir):
    with open(os.path.join(iso_dir, "iso_639-2.json"), encoding="utf-8") as f:
        part2 = json.load(f)["639-2"]
    with open(os.path.join(iso_dir, "iso_639-5.json"), encoding="utf-8") as f:
        part5 = json.load(f)["639-5"]

    names = {}
    two_letter = {}
    bibliographic = {}
    for entry in part2:
        code = entry["alpha_3"]
        if code in DROPPED:
            continue
        names[code] = entry["name"]
        if "alpha_2" in entry:
            two_letter[entry["alpha_2"]] = code
        if "bibliographic" in entry:
            bibliographic[entry["bibliographic"]] = code
    collective = {e["alpha_3"]: e["name"] for e in part5}
    for code in COLLECTIVE:
        if code in names:
            sys.exit(f"{code} is already an ISO 639-2 code")
        if code not in collective:
            sys.exit(f"{code} is missing from ISO 639-5")
        names[code] = collective[code]
    names["rcf"] = OWN_NAMES["rcf"]

    rows = []
    for code in sorted(names):
        full = names[code]
        if code in OWN_NAMES:
            english = OWN_NAMES[code]
        elif code in KEEP_ALL:
            # These rows keep every alternative name; where Debian's copy of the standard lists fewer, the
            # fuller text below wins.
            english = KEEP_ALL[code]
            if full != english:
                print(f"note: {code}: iso-codes has {full!r}; using {english!r}", file=sys.stderr)
        else:
            english = full.split("; ")[0]
        native = None
        if code in NATIVE:
            expected_english, native = NATIVE[code]
            if english != expected_english:
                sys.exit(f"{code}: English name {english!r}, the native table says {expected_english!r}")
        rows.append((code, english, native))

    missing = set(NATIVE) - set(names)
    if missing:
        sys.exit(f"native names for unknown codes: {sorted(missing)}")
    for table, size, label in ((rows, 528, "language"), (two_letter, 184, "two-letter"),
                               (bibliographic, 20, "bibliographic"), (COUNTRY, 10, "country")):
        if len(table) != size:
            sys.exit(f"{label} table has {len(table)} rows, expected {size}")
    if len({k for k, _ in COUNTRY}) != len(COUNTRY):
        sys.exit("duplicate country code")
    if len(set(two_letter.values())) != len(two_letter):
        sys.exit("two two-letter codes share a value")
    return rows, sorted(bibliographic.items()), sorted(two_letter.items()), COUNTRY


def write(path, rows, bibliographic, two_letter, country):
    lines = [
        "// Generated by scripts/generate-language-tables.py from Debian's iso-codes data. Do not edit by hand.",
        '#include "application/values/LanguageTables.h"',
        "",
        "namespace tavren::languagetables {",
        "",
        f"const LanguageRow kLanguageRows[{len(rows)}] = {{",
    ]
    for code, english, native in rows:
        lines.append(f"    {{{c_string(code)}, {c_string(english)}, {c_string(native) if native else 'nullptr'}}},")
    lines.append("};")
    for name, table in (("kBibliographicCodes", bibliographic), ("kTwoLetterCodes", two_letter),
                        ("kCountryCodes", country)):
        lines.append("")
        lines.append(f"const CodePair {name}[{len(table)}] = {{")
        for key, value in table:
            lines.append(f"    {{{c_string(key)}, {c_string(value)}}},")
        lines.append("};")
    lines.append("")
    lines.append("}  // namespace tavren::languagetables")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--iso-codes", default="/usr/share/iso-codes/json")
    parser.add_argument("--output", default=os.path.join(here, "..", "application", "media", "model",
                                                         "LanguageTables.cpp"))
    args = parser.parse_args()
    write(args.output, *build(args.iso_codes))


if __name__ == "__main__":
    main()
