// A throw-away home folder with an AWS credentials file and kel's configuration folder, and an
// application state built on them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/keymap.hpp"
#include "app/state.hpp"
#include "models/local.hpp"
#include "platform/text.hpp"

namespace kel::testing {

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (std::filesystem::temp_directory_path() / "kel-app-XXXXXX").string();
    root_ = ::mkdtemp(t.data());
    home_ = root_ / "home";
    std::filesystem::create_directories(home_ / ".aws");
    const char* old = std::getenv("HOME");
    old_home_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("HOME", home_.c_str(), 1);
    char cwd[4096];
    old_cwd_ = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
  }
  void TearDown() override {
    if (::chdir(old_cwd_.c_str()) != 0) ADD_FAILURE() << "chdir back failed";
    if (old_home_) {
      ::setenv("HOME", old_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    std::filesystem::remove_all(root_);
  }

  void write(const std::filesystem::path& p, const std::string& data) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
  }
  std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void credentials(const std::string& text) { write(home_ / ".aws" / "credentials", text); }
  std::filesystem::path config_file() const { return root_ / "roaming" / "kel" / "config.json"; }

  AppState make_state() {
    auto state = AppState::create(ConfigLocations{root_ / "roaming", home_});
    if (!state) {
      ADD_FAILURE() << state.error().message();
      return AppState{};
    }
    return std::move(*state);
  }

  // Applies an action and every follow-up it brings.
  static void apply(AppState& s, Action a) {
    std::optional<Action> next = std::move(a);
    while (next) next = s.update(std::move(*next));
  }

  // A key press as the event loop hands it on: through the key mapping of the current mode,
  // then applied with every follow-up. A key that maps to nothing changes nothing.
  static void press(AppState& s, tui::KeyCode code, tui::Modifiers modifiers = {}) {
    if (std::optional<Action> a = map_key_to_action(s, code, modifiers)) apply(s, std::move(*a));
  }
  // Typing ASCII text, one character key at a time.
  static void type_keys(AppState& s, const std::string& ascii) {
    for (char c : ascii) press(s, tui::KeyCode::character(static_cast<unsigned char>(c)));
  }

  static void erase(AppState& s, int chars) {
    for (int i = 0; i < chars; ++i) press(s, tui::KeyCode(tui::Key::Backspace));
  }

  static std::vector<std::string> rows(const Panel& p) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < p.list.visible.size(); ++i) {
      names.push_back(p.list.visible_entry(i)->name);
    }
    return names;
  }

  // Puts the panel on the folder with its rows read as navigation would.
  static void show_local(Panel& p, const std::filesystem::path& folder) {
    p.set_location(location::Local{folder});
    auto items = read_local_folder(folder);
    ASSERT_TRUE(items) << items.error().message();
    p.list.set_entries(local_entries(std::move(*items), true));
  }

  // Selects the visible row with this name in the active panel.
  static void select(AppState& s, const std::string& name) {
    Panel& p = s.active();
    for (std::size_t i = 0; i < p.list.visible.size(); ++i) {
      if (p.list.visible_entry(i)->name == name) {
        p.selected = i;
        return;
      }
    }
    ADD_FAILURE() << "no row named " << name;
  }

  std::filesystem::path root_;
  std::filesystem::path home_;
  std::optional<std::string> old_home_;
  std::string old_cwd_;
};

}  // namespace kel::testing
