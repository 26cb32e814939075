// The text preview window: line splitting, tab expansion, wrapping and the footer.
#include "ui/preview/file.hpp"

#include <algorithm>
#include <variant>

#include "tui/layout.hpp"
#include "tui/widgets.hpp"
#include "ui/helpers.hpp"

namespace kel::ui {

namespace {

// True for any byte that is not a UTF-8 continuation byte, so counting such bytes counts
// characters.
bool starts_char(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

}  // namespace

std::string expand_preview_tabs(std::string_view line) {
  // Lines without a tab are copied as they are.
  if (line.find('\t') == std::string_view::npos) return std::string(line);
  std::string out;
  out.reserve(line.size() + kTabWidth);
  std::size_t column = 0;
  for (char c : line) {
    if (c == '\t') {
      // A tab always adds at least one blank and ends on the next multiple of kTabWidth: with a
      // width of 4, "ab\tc" is at column 2, gets 2 blanks and becomes "ab  c".
      std::size_t blanks = kTabWidth - column % kTabWidth;
      out.append(blanks, ' ');
      column += blanks;
      continue;
    }
    // Only character starts advance the column, so a multibyte character counts as one cell.
    if (starts_char(c)) ++column;
    out += c;
  }
  return out;
}

std::vector<std::string> wrap_preview_lines(const TextPreview& preview) {
  const std::size_t width = preview.wrap_width;
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (auto raw = next_owned_line(preview.text, pos)) {
    std::string line = expand_preview_tabs(*raw);
    // A width of 0 keeps lines whole; an empty line stays one empty display line.
    if (width == 0 || line.empty()) {
      out.push_back(std::move(line));
      continue;
    }
    // Cut after every `width` characters, walking the bytes once.
    std::size_t cut_start = 0, chars = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (!starts_char(line[i])) continue;
      // The cut is made at the start byte of the character after the width-th one, so continuation
      // bytes stay with their character: width 3 turns "abcdefg" into "abc", "def" and "g". A line
      // of exactly the width gives one run, not a trailing empty one.
      if (chars == width) {
        out.push_back(line.substr(cut_start, i - cut_start));
        cut_start = i;
        chars = 0;
      }
      ++chars;
    }
    out.push_back(line.substr(cut_start));
  }
  // An empty text still gives one display line when wrapping.
  if (width > 0 && out.empty()) out.emplace_back();
  return out;
}

std::string preview_location_text(const PreviewSource& source) {
  // Any source other than S3 is shown as Local.
  if (const auto* s3 = std::get_if<preview_source::S3>(&source)) return "S3: " + s3->bucket;
  return "Local";
}

std::string text_preview_footer(const TextPreview& preview) {
  const std::uint64_t lines = count_text_lines(preview.text);
  std::string position;
  if (preview.loaded_backward) {
    // Loaded backward, the position is the number of lines below the scroll, clamped at 0: 500
    // lines at scroll 480 show "Line -20 / LAST".
    position =
        "Line -" + std::to_string(lines > preview.scroll ? lines - preview.scroll : 0) + " / LAST";
  } else {
    // Loaded forward, the scroll is shown 1-based over the loaded line count.
    position = "Line " + std::to_string(preview.scroll + 1) + "/" + std::to_string(lines);
  }
  // CHUNK whenever the loaded range does not start at 0 or stops before the file's end.
  const bool chunk = preview.loaded_start != 0 || preview.loaded_end < preview.file_size;
  // A file size of 0 or below shows as 0 B.
  const std::uint64_t size =
      preview.file_size > 0 ? static_cast<std::uint64_t>(preview.file_size) : 0;
  return " " + position + " | " + (preview.loaded_backward ? "BWD" : "FWD") + " | " +
         (chunk ? "CHUNK" : "FULL") + " | Chunks: " + std::to_string(preview.loads) +
         " | Size: " + format_size(size) + " | ↑↓ Scroll | Home/End/Esc ";
}

PreviewWindow draw_preview_window(tui::Frame& frame, std::string title) {
  // The whole frame is cleared first so the main screen does not show around the window.
  frame.render(tui::Clear{}, frame.area());
  auto rows = tui::Layout::vertical({tui::Percentage{5}, tui::Percentage{90}, tui::Percentage{5}})
                  .split(frame.area());
  auto cols = tui::Layout::horizontal({tui::Percentage{5}, tui::Percentage{90}, tui::Percentage{5}})
                  .split(rows[1]);
  tui::Block block{.title = tui::Line(std::move(title)), .border_style = styles::kPreviewBorder};
  frame.render(block, cols[1]);
  // The block's inside is split into the text area and a one-row footer at its bottom.
  auto inner = tui::Layout::vertical({tui::Min{0}, tui::Length{1}}).split(block.inner(cols[1]));
  return PreviewWindow{inner[0], inner[1]};
}

void draw_text_preview(tui::Frame& frame, AppState& app) {
  if (!app.text_preview) return;
  TextPreview& preview = *app.text_preview;
  PreviewWindow window = draw_preview_window(
      frame, " " + preview.name + " (" + preview_location_text(preview.source) + ") ");
  // wrap_width is written before wrapping so this frame's lines use the current text width.
  preview.wrap_width = window.content.width;

  auto lines = wrap_preview_lines(preview);
  std::vector<tui::Line> shown;
  // Shows at most the content height of display lines starting at the scroll; a scroll past the
  // end shows no text.
  for (std::uint64_t i = preview.scroll;
       i < lines.size() && i - preview.scroll < window.content.height; ++i) {
    shown.emplace_back(std::move(lines[i]));
  }
  frame.render(tui::Paragraph{.lines = std::move(shown)}, window.content);
  frame.render(tui::Paragraph{.lines = {tui::Line(text_preview_footer(preview), styles::kFooter)},
                              .alignment = tui::Alignment::Center},
               window.footer);
}

}  // namespace kel::ui
