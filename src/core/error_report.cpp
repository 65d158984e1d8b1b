/*
 * Turns error codes into Shift-JIS texts and formats them with a checked printf-like formatter. It
 * adds the script place in front and shows the result in a dialog, at most one error dialog while
 * error_dialog_shown stays set. A text comes from the built-in table, then the game's error_table,
 * then a fixed fallback. report formats it, adds place and lead, sets the quit flags, tells the
 * listener and shows the dialog. Dialogs can be queued per thread and shown later. The dialog's
 * Edit button starts an external editor at the failing line, with arguments shaped per editor from
 * a table.
 */
#include "core/error_report.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "core/engine_state.h"
#include "core/sjis.h"
#include "platform/platform.h"
#include "core/engine_config.h"

error_table_record error_table;
std::optional<script_place> (*current_script_place)() = nullptr;
std::atomic<uint8_t> error_dialog_shown{0};
void (*error_report_listener)(int code, const std::string& text) = nullptr;
void (*message_box_listener)(const std::string& caption, const std::string& text) = nullptr;
std::string error_dialog_title = "ZARVIK Debug Info.";
error_editor_target_record error_editor_target;
void (*error_dialog_cursor_hook)() = nullptr;
std::string error_editor_program;

namespace {

// Cuts a Shift-JIS text to at most `limit` bytes without splitting a character.
void cut_sjis(std::string& s, size_t limit) {
  // end only ever lands on character boundaries. With limit 3, one single-byte character followed
  // by two double-byte ones keeps 3 bytes, while two single-byte characters followed by a
  // double-byte one keep 2.
  if (s.size() <= limit) return;
  size_t end = 0;
  for (size_t i = 0; i < s.size();) {
    size_t next = sjis_next(s, i);
    if (next > limit) break;
    end = i = next;
  }
  s.resize(end);
}

// ---------------------------------------------------------------- checked formatter

constexpr int format_number_limit = 4096;  // width or precision; more is a hostile text

bool is_flag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int parse_number(std::string_view f, size_t& i) {
  int v = 0;
  while (i < f.size() && is_digit(f[i])) {
    // The value saturates: "99999" reads as 9, 99, 999, then 4096, and stays at 4096.
    v = std::min(format_number_limit, v * 10 + (f[i] - '0'));
    ++i;
  }
  return v;
}

// Flags in a fixed order, each once, kept only where the conversion defines them.
std::string flags_for(std::string_view given, char conv) {
  const bool is_signed = conv == 'd' || conv == 'i';
  const bool is_unsigned = conv == 'u' || conv == 'o' || conv == 'x' || conv == 'X' || conv == 'p';
  std::string out;
  // Flags come out in the order - + space # 0, each at most once however often given. '#' is
  // dropped for d, i and u and always added for p. '+' and ' ' are dropped for the unsigned
  // conversions and p.
  for (char f : {'-', '+', ' ', '#', '0'}) {
    bool want = given.find(f) != std::string_view::npos;
    if (f == '#') want = conv == 'p' || (want && !is_signed && conv != 'u');
    if ((f == '+' || f == ' ') && is_unsigned) want = false;
    if (want) out += f;
  }
  return out;
}

void pad_to(std::string& out, std::string_view body, int width, bool left) {
  // A width of 0 or less pads nothing. Padding is always spaces, so the '0' flag has no effect on
  // s and c.
  size_t w = width > 0 ? static_cast<size_t>(width) : 0;
  if (!left && body.size() < w) out.append(w - body.size(), ' ');
  out.append(body);
  if (left && body.size() < w) out.append(w - body.size(), ' ');
}

template <class T>
void append_snprintf(std::string& out, const std::string& spec, T value) {
  // The first try uses 128 bytes. If snprintf reports a longer result, the text is formatted again
  // into a buffer of exactly that size plus the terminator. A negative result appends nothing.
  char small[128];
  int n = std::snprintf(small, sizeof small, spec.c_str(), value);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), spec.c_str(), value);
  out.append(big.data(), static_cast<size_t>(n));
}

}  // namespace

std::string format_checked(std::string_view f, const std::vector<report_arg>& args) {
  std::string out;
  size_t next_arg = 0;
  size_t i = 0;
  while (i < f.size()) {
    if (f[i] != '%') {
      // A whole Shift-JIS character is copied at once, so a trail byte equal to '%' is never read
      // as a conversion.
      size_t n = sjis_char_length(f, i);
      out.append(f.substr(i, n));
      i += n;
      continue;
    }
    const size_t start = i++;
    if (i < f.size() && f[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    bool ok = true;
    std::string flags;
    while (i < f.size() && is_flag(f[i])) flags += f[i++];
    int width = -1, precision = -1;
    // Arguments are taken in order; each conversion uses up the ones it names
    // even when it prints literally, so the rest stay matched to their places.
    auto take_int = [&](int64_t& v) {
      if (next_arg >= args.size()) return false;
      const report_arg& a = args[next_arg++];
      if (!std::holds_alternative<int64_t>(a)) return false;
      v = std::get<int64_t>(a);
      return true;
    };
    // A '*' width takes the next argument, which must be an integer. A negative one means
    // left-justify with its magnitude, capped at the limit: -20 gives the '-' flag and width 20.
    if (i < f.size() && f[i] == '*') {
      ++i;
      int64_t v = 0;
      if (!take_int(v)) {
        ok = false;
      } else {
        if (v < 0) {
          flags += '-';
          v = v < -format_number_limit ? format_number_limit : -v;
        }
        width = static_cast<int>(std::min<int64_t>(v, format_number_limit));
      }
    } else if (i < f.size() && is_digit(f[i])) {
      width = parse_number(f, i);
    }
    if (i < f.size() && f[i] == '.') {
      ++i;
      if (i < f.size() && f[i] == '*') {
        ++i;
        int64_t v = 0;
        // A negative '*' precision counts as no precision, as in C. A '.' with no digits gives
        // precision 0.
        if (!take_int(v))
          ok = false;
        else
          precision = v < 0 ? -1 : static_cast<int>(std::min<int64_t>(v, format_number_limit));
      } else {
        precision = parse_number(f, i);
      }
    }
    // Length modifiers: the argument's own type decides, but h and hh narrow
    // unsigned output as the C library would.
    int narrow = 0;  // 0: 32-bit by default, 1: h, 2: hh, 3: 64-bit
    if (f.substr(i, 2) == "hh") {
      narrow = 2, i += 2;
    } else if (f.substr(i, 2) == "ll" || f.substr(i, 3) == "I64") {
      narrow = 3, i += f[i] == 'I' ? 3 : 2;
    } else if (f.substr(i, 3) == "I32") {
      i += 3;
    } else if (i < f.size() && f[i] == 'h') {
      narrow = 1, ++i;
    } else if (i < f.size() && (f[i] == 'j' || f[i] == 'z' || f[i] == 't' || f[i] == 'q')) {
      narrow = 3, ++i;
    } else if (i < f.size() && (f[i] == 'l' || f[i] == 'L' || f[i] == 'I')) {
      ++i;
    }
    if (i >= f.size()) {
      // A lone '%' (or an unfinished specification) at the end is text.
      out.append(f.substr(start));
      break;
    }
    const char conv = f[i];
    // strchr also matches the terminating NUL, so a '\0' byte inside the view has to be refused
    // separately.
    if (!std::strchr("diuoxXcsfFeEgGaAp", conv) || conv == '\0') {
      // Not a conversion (this includes %n, which would write memory): the
      // '%' is text, and scanning goes on after it.
      out += '%';
      i = start + 1;
      continue;
    }
    ++i;
    const std::string_view spec_text = f.substr(start, i - start);
    // When a '*' failed or no argument is left, the specification is copied exactly as written.
    if (!ok || next_arg >= args.size()) {
      if (next_arg < args.size()) ++next_arg;  // a bad '*' argument still uses up this one
      out.append(spec_text);
      continue;
    }
    const report_arg& a = args[next_arg++];
    const bool left = flags.find('-') != std::string::npos;
    // The specification handed to the C library is rebuilt in its one valid
    // order (flags, width, precision, length, conversion), each flag once and
    // only where C defines it: '#' is undefined for d, i and u, '+' and ' '
    // mean nothing for unsigned conversions, and %p prints as %#llx.
    std::string spec = "%" + flags_for(flags, conv);
    // width and precision are the parsed and capped values, so the rebuilt specification never
    // carries a number above 4096.
    if (width >= 0) spec += std::to_string(width);
    if (precision >= 0) spec += "." + std::to_string(precision);

    switch (conv) {
      case 's': {
        // A type mismatch prints the specification as written instead of converting the argument.
        if (!std::holds_alternative<std::string>(a)) {
          out.append(spec_text);
          break;
        }
        std::string s = std::get<std::string>(a);
        // The precision cuts in whole Shift-JIS characters, where C would cut bytes.
        if (precision >= 0) cut_sjis(s, static_cast<size_t>(precision));
        pad_to(out, s, width, left);
        break;
      }
      case 'c': {
        if (!std::holds_alternative<int64_t>(a)) {
          out.append(spec_text);
          break;
        }
        // Only the low byte is printed: 0x141 prints 'A'.
        char ch = static_cast<char>(std::get<int64_t>(a) & 0xFF);
        pad_to(out, std::string_view(&ch, 1), width, left);
        break;
      }
      case 'd':
      case 'i': {
        if (!std::holds_alternative<int64_t>(a)) {
          out.append(spec_text);
          break;
        }
        int64_t v = std::get<int64_t>(a);
        // h and hh narrow as C would: 70000 with %hd prints 4464, and 200 with %hhd prints -56.
        if (narrow == 1) v = static_cast<int16_t>(v);
        if (narrow == 2) v = static_cast<int8_t>(v);
        // Every signed value is printed through long long, whatever length modifier was given.
        append_snprintf(out, spec + "lld", static_cast<long long>(v));
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X':
      case 'p': {
        if (!std::holds_alternative<int64_t>(a)) {
          out.append(spec_text);
          break;
        }
        int64_t v = std::get<int64_t>(a);
        uint64_t u = static_cast<uint64_t>(v);
        if (narrow == 1) u = static_cast<uint16_t>(v);
        else if (narrow == 2) u = static_cast<uint8_t>(v);
        else if (narrow == 0 && v >= INT32_MIN && v <= static_cast<int64_t>(UINT32_MAX)) u = static_cast<uint32_t>(v);
        // %p is printed as %#llx.
        append_snprintf(out, spec + "ll" + (conv == 'p' ? 'x' : conv), static_cast<unsigned long long>(u));
        break;
      }
      default: {  // floating point
        if (!std::holds_alternative<double>(a)) {
          out.append(spec_text);
          break;
        }
        // No length modifier is passed for floating point; the double goes straight to snprintf.
        append_snprintf(out, spec + conv, std::get<double>(a));
        break;
      }
    }
  }
  return out;
}

// ---------------------------------------------------------------- texts

namespace {

// The libraries the player program is linked with and loads, each with its
// attribution and licence, so a game shipped with the player says what it
// contains. A test compares the program's linked libraries with this list.
const char* const licence_notice_utf8 =
    "【使用ライブラリのライセンス表示】\n"
    "\n"
    "この再生プログラムは次のライブラリを使用しています。各ライセンスの全文は、"
    "ライブラリの配布物（Debian では /usr/share/doc/パッケージ名/copyright）にあります。\n"
    "\n"
    "■ SDL2 (Simple DirectMedia Layer)\n"
    "Copyright (C) 1997-2023 Sam Lantinga\n"
    "zlib License\n"
    "ウィンドウ、入力、サウンド出力に使用しています。"
    "サウンド出力では ALSA ライブラリ (alsa-lib) と PulseAudio クライアントライブラリ (libpulse) "
    "を GNU LGPL 2.1 以降のもとで使用しています。\n"
    "\n"
    "■ FFmpeg (libavformat, libavcodec, libavutil, libswscale, libswresample)\n"
    "Copyright (c) 2000-2023 the FFmpeg developers\n"
    "GNU LGPL 2.1 以降。ただし GPL の部分を含めて作られた版 (Debian の版を含む) は GNU GPL 2 以降です。"
    "その版と、それが使う符号化ライブラリ (x264, x265 など) のライセンスに従ってください。\n"
    "ムービーの再生と、WAV 内の各種音声形式の展開に使用しています。\n"
    "\n"
    "■ FreeType\n"
    "Portions of this software are copyright (C) 1996-2022 The FreeType Project "
    "(www.freetype.org). All rights reserved.\n"
    "FreeType License (FTL)\n"
    "文字の描画に使用しています。\n"
    "\n"
    "■ Fontconfig\n"
    "Copyright (C) 2000-2007 Keith Packard, Copyright (C) 2005 Patrick Lam, "
    "Copyright (C) 2009 Roozbeh Pournader, Copyright (C) 2008-2009 Red Hat, Inc.\n"
    "MIT 形式のライセンス\n"
    "フォントの検索に使用しています。\n"
    "\n"
    "■ libvorbis, libvorbisfile, libogg\n"
    "Copyright (c) 1994-2020 Xiph.Org Foundation\n"
    "BSD 3-Clause License\n"
    "Ogg Vorbis 形式の音声の再生に使用しています。\n"
    "\n"
    "■ libpng\n"
    "Copyright (c) 1995-2022 The PNG Reference Library Authors.\n"
    "Copyright (c) 2018-2022 Cosmin Truta, Copyright (c) 1998-2018 Glenn Randers-Pehrson, "
    "Copyright (c) 1996-1997 Andreas Dilger, Copyright (c) 1995-1996 Guy Eric Schalnat, Group 42, Inc.\n"
    "PNG Reference Library License version 2\n"
    "PNG 画像の読み書きに使用しています。\n"
    "\n"
    "■ zlib\n"
    "Copyright (C) 1995-2022 Jean-loup Gailly and Mark Adler\n"
    "zlib License\n"
    "パックファイルと PNG 画像の圧縮展開に使用しています。\n"
    "\n"
    "■ libjpeg-turbo\n"
    "This software is based in part on the work of the Independent JPEG Group.\n"
    "Copyright (C) 2009-2023 D. R. Commander, Copyright (C) 1991-2020 Thomas G. Lane, Guido Vollbeding\n"
    "IJG License, BSD 3-Clause License\n"
    "JPEG 画像の読み書きに使用しています。\n"
    "\n"
    "■ libglvnd (libEGL, libGLESv2) と Mesa\n"
    "Copyright (c) 2013-2017 NVIDIA Corporation (libglvnd)\n"
    "Copyright (C) 1999-2007 Brian Paul and the Mesa authors (Mesa)\n"
    "MIT License。Mesa のソフトウェア描画 (llvmpipe) は LLVM "
    "(Apache License 2.0 with LLVM Exceptions) を使用しています。\n"
    "GPU 描画 (OpenGL ES, EGL) に使用しています。\n"
    "\n"
    "■ Xlib (libX11, libXext)\n"
    "Copyright 1984-1994, 1998 The Open Group, and others\n"
    "MIT/X11 License\n"
    "ウィンドウの形と重なり順、タスクトレイ (X11) に使用しています。\n"
    "\n"
    "■ IPA フォント (IPAゴシック, IPA明朝 ほか)\n"
    "Copyright (C) Information-technology Promotion Agency, Japan (IPA)\n"
    "IPA Font License Agreement v1.0\n"
    "インストールされている場合、文字とダイアログの表示に使用しています。";

const std::map<int, std::string>& builtin_texts() {
  // Built once on first use and converted to Shift-JIS. These codes take precedence over the same
  // codes in the game's own table.
  static const std::map<int, std::string> texts = [] {
    const std::pair<int, const char*> utf8[] = {
        {100000, licence_notice_utf8},
        {100010, "メモリ不足です。"},
        {104010, "[%s]ファイルを\n読み込めませんでした。"},
        {104030, "メモリ不足のため[%s]ファイルを\n読み込めませんでした。"},
        {104060, "[%s]ファイルが\n存在しません。"},
        {104100, "パックファイル中に破損ファイルが見つかりました。\n\nPacFile = %s\nFile = %s"},
        {104110, "フォルダの数が多すぎます。"},
        {104111, "フォルダの階層が深すぎます。"},
        {104120, "パックファイル仕様が現在の仕様と一致しません。\n\n[%s]"},
        {104130, "パックファイルを同時に扱えるのは %d 個までです。"},
        {104140, "パックファイル内に含まれるファイルが、合計 %d 個を超えました。"},
        {104150, "パックファイル内のファイル\n[%s]が\n重複しています。"},
        {106010, "メモリ不足により\n[%s]ファイルを展開出来ませんでした。"},
        {900040, "[内部エラー]\n\nバッファ不足により\n[%s]ファイルを展開出来ませんでした。"},
        {901040, "[内部エラー]\n\nパックファイル[%s]が\nオープンできませんでした。"},
        // Raised while the configuration is read, before the game's texts.
        {901020, "ゲーム設定の%sが\n正しくありません。\n\n[%s]"},
    };
    std::map<int, std::string> m;
    for (const auto& [code, text] : utf8) m.emplace(code, utf8_to_sjis(text));
    return m;
  }();
  return texts;
}

const std::string& fallback_text() {
  static const std::string t =
      utf8_to_sjis("[内部エラー]\n\nエラー文字列の指定ミスです。\nシステム開発者までお問い合わせください。");
  return t;
}

}  // namespace

std::string error_text_for_code(int code) {
  const auto& builtin = builtin_texts();
  if (auto it = builtin.find(code); it != builtin.end()) return it->second;
  // The game's table is two parallel vectors, and only pairs present in both are searched. The
  // first match wins, and an unknown code gets the fallback text, never an empty one.
  size_t n = std::min(error_table.codes.size(), error_table.texts.size());
  for (size_t k = 0; k < n; ++k)
    if (error_table.codes[k] == code) return error_table.texts[k];
  return fallback_text();
}

std::string script_place_prefix(const script_place& place) {
  static const std::string prefix = utf8_to_sjis("[対象ファイル]\n%s\n\n[場所]\n%d 行目\n\n[内容]\n\n");
  // Arguments follow the prefix's conversions: the file name for %s, then the line for %d.
  return format_checked(prefix, {place.file_name, static_cast<int64_t>(place.line)});
}

std::string format_error_with_place(std::string_view text) {
  // Cleared first, so an error without a script place leaves no editor target and the Edit button
  // disabled.
  error_editor_target = {};
  std::optional<script_place> place;
  if (current_script_place) place = current_script_place();
  if (!place) return std::string(text);
  std::string out = script_place_prefix(*place);
  out.append(text);
  error_editor_target.source_file = place->file_name;
  error_editor_target.line = place->line;
  return out;
}

// ---------------------------------------------------------------- the dialog

namespace {

struct deferred_dialog {
  bool is_error_dialog = false;
  std::string caption, text;
};
// Per thread: only dialogs raised on a thread that turned deferral on are queued, and only that
// thread's show_deferred_dialogs shows them.
thread_local bool dialogs_deferred = false;
thread_local std::vector<deferred_dialog> deferred_dialogs;

void present_error_dialog(const std::string& shown);
void present_message_box(const std::string& caption, const std::string& text);

}  // namespace

void defer_dialogs_on_this_thread(bool on) { dialogs_deferred = on; }

void show_deferred_dialogs() {
  std::vector<deferred_dialog> due;
  // The queue is swapped out before showing, so it is empty while the dialogs are open.
  due.swap(deferred_dialogs);
  for (const deferred_dialog& d : due) {
    if (d.is_error_dialog)
      present_error_dialog(d.text);
    else
      present_message_box(d.caption, d.text);
  }
}

void show_error_dialog(const std::string& text) {
  // The first call wins. exchange sets the flag, and every later error dialog is dropped while it
  // stays set, even when the first was only queued.
  if (error_dialog_shown.exchange(1) != 0) return;
  std::string shown = text;
  // Cut to error_message_max bytes on a character boundary.
  cut_sjis(shown, error_message_max);
  if (dialogs_deferred) {
    deferred_dialogs.push_back({true, std::string(), std::move(shown)});
    return;
  }
  present_error_dialog(shown);
}

namespace {

void present_error_dialog(const std::string& shown) {
  if (error_dialog_cursor_hook) error_dialog_cursor_hook();
  if (!platform_installed() || !platform().ui) {
    // Without a platform UI, the title and text go to stderr as UTF-8.
    std::fprintf(stderr, "%s\n%s\n", sjis_to_utf8(error_dialog_title).c_str(), sjis_to_utf8(shown).c_str());
    return;
  }
  // The Edit button exists only with the debug switch, and is usable only when
  // a source file is known; the dialog stays open while the editor starts.
  const ui_edit_button edit = engine_config.debug_switch != 1                ? edit_button_none
                              : error_editor_target.source_file.empty() ? edit_button_disabled
                                                                        : edit_button_enabled;
  // A return of 1 with an enabled Edit button launches the editor and reopens the same dialog; any
  // other return closes it.
  while (platform().ui->error_dialog(error_dialog_title, shown, edit) == 1 && edit == edit_button_enabled)
    launch_error_editor();
}

void present_message_box(const std::string& caption, const std::string& text) {
  if (!platform_installed() || !platform().ui) {
    std::fprintf(stderr, "%s: %s\n", sjis_to_utf8(caption).c_str(), sjis_to_utf8(text).c_str());
    return;
  }
  platform().ui->message_box(caption, text, mb_system_modal);
}

}  // namespace

namespace {
void report(int code, int quit, bool with_place, const std::vector<report_arg>* args, std::string_view lead = {},
            const std::string* own_text = nullptr) {
  // The order is: own text or the code's text, then argument formatting, then the place prefix,
  // then the lead line above it all.
  std::string text = own_text ? *own_text : error_text_for_code(code);
  if (args) text = format_checked(text, *args);
  if (with_place) text = format_error_with_place(text);
  if (!lead.empty()) text = std::string(lead) + "\n\n" + text;
  quit_flag = static_cast<uint8_t>(quit != 0);
  // The licence notice is shown through a report but is no failure, unless
  // a lead line says what failed.
  quit_by_error = static_cast<uint8_t>(quit != 0 && (code != 100000 || !lead.empty()));
  // The listener sees the full text even when the dialog itself is dropped.
  if (error_report_listener) error_report_listener(code, text);
  show_error_dialog(text);
}
}  // namespace

void report_error(int code, int quit) { report(code, quit, false, nullptr); }
void report_error_at_line(int code, int quit) { report(code, quit, true, nullptr); }
void report_error_fmt_args(int code, int quit, const std::vector<report_arg>& args) { report(code, quit, false, &args); }
void report_error_at_line_fmt_args(int code, int quit, const std::vector<report_arg>& args) {
  report(code, quit, true, &args);
}
void report_error_with_lead(int code, int quit, std::string_view lead) { report(code, quit, false, nullptr, lead); }
void report_error_at_line_with_text(int code, int quit, const std::string& text) {
  report(code, quit, true, nullptr, {}, &text);
}

void show_message_box_args(std::string_view caption, std::string_view format, const std::vector<report_arg>& args) {
  std::string text = format_checked(format, args);
  // Message boxes are cut to 1023 bytes. The listener is told, and the box is still shown or
  // queued.
  cut_sjis(text, 1023);
  if (message_box_listener) message_box_listener(std::string(caption), text);
  if (dialogs_deferred) {
    deferred_dialogs.push_back({false, std::string(caption), std::move(text)});
    return;
  }
  present_message_box(std::string(caption), text);
}

// ---------------------------------------------------------------- external editors

namespace {

struct editor_row {
  const char* program;
  const char* format;
  const char* order;  // per conversion: q quote, p path, l line
};

// The editors known to the original player, then the usual ones of this
// platform. Any other program gets the path alone.
const editor_row editor_rows[] = {
    {"apsaly.exe", " /j%d %s", "lp"},
    {"EmEditor.exe", " %c%s%c /l %d", "qpql"},
    {"Ginnie.exe", " %c%s%c /r%d", "qpql"},
    {"GinnieFE.exe", " %c%s%c /r%d", "qpql"},
    {"Jcref.exe", " %c%s%c /r%d", "qpql"},
    {"JmEdit2.exe", " %c%s%c/%d", "qpql"},
    {"K2Editor.exe", " %s /j%d", "pl"},
    {"MIW.exe", " %c%s+%d%c", "qplq"},
    {"oseditor2.exe", " /j%d %s", "lp"},
    {"otbedit.exe", " %s /r%d", "pl"},
    {"QXW32.exe", " -J%d %c%s%c", "lqpq"},
    {"tepa.exe", " /j%d %c%s%c", "lqpq"},
    {"TeraPad.exe", " /jl=%d %s", "lp"},
    {"whinny.exe", " %c%s/%d%c", "qplq"},
    {"WZEDITOR.exe", " %s /j%d", "pl"},
    {"sakura.exe", " %c%s%c -Y=%d", "qpql"},
    {"hidemaru.exe", " /j%d %c%s%c", "lqpq"},
    {"gedit", " +%d %s", "lp"},
    {"vim", " +%d %s", "lp"},
    {"gvim", " +%d %s", "lp"},
    {"nvim", " +%d %s", "lp"},
    {"emacs", " +%d %s", "lp"},
    {"kate", " -l %d %s", "lp"},
    {"code", " -g %s:%d", "pl"},
};
const editor_row any_other_editor = {"", " %s", "p"};

// Folds ASCII letters only; every other byte is compared as it is.
bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// File name after the last '\' or '/' (a trail byte is no separator).
std::string_view program_file_name(std::string_view program) {
  size_t begin = 0;
  for (size_t i = 0; i < program.size(); i = sjis_next(program, i))
    if (program[i] == '\\' || program[i] == '/') begin = i + 1;
  // begin ends just past the last separator, and a name with none is returned whole.
  return program.substr(begin);
}

const editor_row& editor_row_for(std::string_view program) {
  std::string_view name = program_file_name(program);
  for (const editor_row& r : editor_rows) {
    std::string_view p = r.program;
    if (equal_nocase(name, p)) return r;
    // A table name ending in .exe also matches the bare name, case ignored, so a row "x.exe"
    // matches both "X" and "X.EXE".
    if (p.size() > 4 && equal_nocase(p.substr(p.size() - 4), ".exe") && equal_nocase(name, p.substr(0, p.size() - 4)))
      return r;
  }
  return any_other_editor;
}

std::vector<report_arg> editor_args(const char* order, std::string_view path, int line, bool with_quotes) {
  std::vector<report_arg> args;
  // Builds one argument per order letter, in order. q gives the quote character as an integer for
  // %c and is left out when with_quotes is false, so the list matches a format with its %c
  // removed.
  for (const char* o = order; *o; ++o) {
    if (*o == 'q') {
      if (with_quotes) args.emplace_back(int64_t{'"'});
    } else if (*o == 'p') {
      args.emplace_back(std::string(path));
    } else {
      args.emplace_back(int64_t{line});
    }
  }
  return args;
}

std::vector<std::string> split_blanks(std::string_view s) {
  std::vector<std::string> words;
  size_t i = 0;
  // Splits at spaces and tabs only, with no quoting.
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t b = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > b) words.emplace_back(s.substr(b, i - b));
  }
  return words;
}

}  // namespace

std::string editor_parameter_text(std::string_view program, std::string_view path, int line) {
  const editor_row& r = editor_row_for(program);
  return format_checked(r.format, editor_args(r.order, path, line, true));
}

std::vector<std::string> editor_arguments(std::string_view program, std::string_view path, int line) {
  const editor_row& r = editor_row_for(program);
  // Split the table's format (not the finished text) at its blanks, so blanks
  // inside the path never split it; the quote characters only served the
  // command line and are dropped.
  std::string format;
  for (const char* p = r.format; *p; ++p) {
    if (p[0] == '%' && p[1] == 'c') {
      ++p;
      continue;
    }
    format += *p;
  }
  std::vector<report_arg> args = editor_args(r.order, path, line, false);
  std::vector<std::string> out;
  size_t next = 0;
  for (const std::string& token : split_blanks(format)) {
    size_t conversions = static_cast<size_t>(std::count(token.begin(), token.end(), '%'));
    std::vector<report_arg> mine(args.begin() + static_cast<std::ptrdiff_t>(std::min(next, args.size())),
                                 args.begin() + static_cast<std::ptrdiff_t>(std::min(next + conversions, args.size())));
    next += conversions;
    out.push_back(format_checked(token, mine));
  }
  return out;
}

int launch_error_editor() {
  if (error_editor_target.source_file.empty()) return -1;
  std::string command = error_editor_program;
  if (command.empty()) {
    // The program comes from error_editor_program, else the engine's editor variable, else VISUAL.
    // If none is found, split_blanks yields nothing and the launch fails with -1.
    const char* env = std::getenv("ZARVIK_EDITOR");
    if (!env || !*env) env = std::getenv("VISUAL");
    if (env) command = env;
  }
  // The command is split at blanks, so extra words become leading arguments, and a program path
  // containing blanks cannot be given.
  std::vector<std::string> argv = split_blanks(command);
  if (argv.empty() || !platform_installed() || !platform().process) return -1;
  // The file service's host path is used when there is one; otherwise the script's name is
  // converted to UTF-8.
  std::string path = platform().files ? platform().files->host_path(error_editor_target.source_file)
                                      : sjis_to_utf8(error_editor_target.source_file);
  for (std::string& a : editor_arguments(argv.front(), path, error_editor_target.line)) argv.push_back(std::move(a));
  // A failed launch is silent, like the original.
  return platform().process->spawn(argv) ? 0 : -1;
}

const std::string& cg_too_large_text() {
  // Converted once on first use. The two %d take width then height, the order in which
  // create_sub_window passes them.
  static const std::string text = utf8_to_sjis("ＣＧサイズが大きすぎます。X=%d, Y=%d");
  return text;
}

const std::string& cg_memory_error_text() {
  static const std::string text = utf8_to_sjis("メモリ確保エラーです。[%s](%d, %d)");
  return text;
}
