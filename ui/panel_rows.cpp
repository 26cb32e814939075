// The row texts and styles of the panels, one builder per kind of location.
#include <variant>

#include "ui/helpers.hpp"
#include "ui/panels.hpp"

namespace kel::ui {

namespace {

// A highlighted row takes kFocused in place of its own style, so folders lose their colour while
// selected.
tui::Line row(std::string text, tui::Style plain, bool highlighted) {
  return tui::Line(std::move(text), highlighted ? styles::kFocused : plain);
}

// Name part, size column and date column of a local folder or S3 row.
tui::Line file_row(const PanelEntry& entry, std::size_t name_width, bool highlighted) {
  std::string name_part, size, date;
  // Folders show <DIR> and no date; files show size and date only when the entry has them; the
  // parent row shows neither.
  switch (entry.kind) {
    case EntryKind::Folder:
      name_part = "📁 " + entry.name;
      size = "<DIR>";
      break;
    case EntryKind::File:
      name_part = "📄 " + entry.name;
      if (entry.size) size = format_size(*entry.size);
      if (entry.modified) date = format_local_time(*entry.modified);
      break;
    case EntryKind::Parent:
      name_part = "📁 ..";
      break;
  }
  // The name is cut and then padded to name_width characters so the size column starts in the same
  // cell on every row; the size is right-aligned in 10 cells, then two blanks and the date. With
  // name_width 20 and a 16-character date a row is 20 + 1 + 10 + 2 + 16 = 49 characters.
  std::string text = pad_right(truncate_text(name_part, name_width), name_width);
  text += ' ';
  text += pad_left(std::move(size), 10);
  text += "  ";
  text += date;
  // Files keep the default style; folders and the parent row are LightBlue.
  tui::Style plain = entry.kind == EntryKind::File ? tui::Style{} : styles::kFolder;
  return row(std::move(text), plain, highlighted);
}

}  // namespace

tui::Line mode_row(const PanelEntry& entry, bool highlighted) {
  std::string_view name = entry.name;
  // The icon comes from the name's prefix: "S3…" gets 📦, "Local…" 📁, anything else 📋.
  const char* icon = name.starts_with("S3") ? "📦" : name.starts_with("Local") ? "📁" : "📋";
  return row(std::string(icon) + " " + entry.name, {}, highlighted);
}

tui::Line drive_row(const PanelEntry& entry, bool highlighted) {
  if (entry.kind == EntryKind::Parent) return row("📁 ..", styles::kFolder, highlighted);
  return row("💾 " + entry.name, {}, highlighted);
}

tui::Line profile_row(const PanelEntry& entry, const ConfigStore& config, bool highlighted) {
  // A Name payload, when present, wins over the entry's display name.
  const auto* payload = std::get_if<entry_data::Name>(&entry.data);
  const std::string& name = payload ? payload->name : entry.name;
  std::string text = "👤 " + name;
  // The description of the first profile with the same name that has one is appended in
  // parentheses.
  for (const auto& profile : config.app_config.profiles) {
    if (profile.name == name && profile.description) {
      text += " (" + *profile.description + ")";
      break;
    }
  }
  return row(std::move(text), {}, highlighted);
}

tui::Line bucket_row(const PanelEntry& entry, bool highlighted) {
  if (entry.kind == EntryKind::Parent) return row("📁 ..", styles::kFolder, highlighted);
  const auto* bucket = std::get_if<entry_data::Bucket>(&entry.data);
  // Without a Bucket payload the row is the bare name, without icon.
  if (bucket == nullptr) return row(entry.name, {}, highlighted);
  const BucketConfig& config = bucket->config();
  std::string text = "🪣 " + config.name;
  if (config.description) text += " (" + *config.description + ")";
  // A non-empty role chain adds its length in brackets, e.g. " [2]" for two roles.
  if (!config.role_chain.empty()) text += " [" + std::to_string(config.role_chain.size()) + "]";
  return row(std::move(text), {}, highlighted);
}

tui::Line local_entry_row(const PanelEntry& entry, std::size_t name_width, bool highlighted) {
  // Local and S3 rows share one layout through file_row.
  return file_row(entry, name_width, highlighted);
}

tui::Line s3_entry_row(const PanelEntry& entry, std::size_t name_width, bool highlighted) {
  return file_row(entry, name_width, highlighted);
}

}  // namespace kel::ui
