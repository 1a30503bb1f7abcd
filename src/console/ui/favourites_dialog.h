// The favourites editors: "Public Favourites Preset..." (the presets on the
// left, the selected preset's public favourites on the right; also opened
// as a picker that returns a preset), and the "Favourites" page of the
// Users dialog (the user's preset and own favourites).
//
// UI thread only.
#pragma once

#include <QDialog>
#include <QWidget>

#include "console/ui/favourite_tree.h"

class QAction;
class QMenu;
class QPushButton;
class QTreeWidget;

namespace ksl {

class PeopleHost;

class TfrmPublicFavouritePreset final : public QDialog {
  Q_OBJECT

 public:
  // As a picker the list starts with "(None)" (number 0) and the preset
  // `preselected` is selected.
  TfrmPublicFavouritePreset(const TServerConfig& main, QWidget* parent = nullptr, bool picker = false,
                            int32_t preselected = 0);
  void SetFilePicker(FilePicker picker);
  // The selected preset's number; 0 for none.
  int32_t SelectedPreset() const;
  void SelectPreset(int32_t preset);
  TFavouriteTree& Favourites() { return *favourites_; }

  void LoadPresets();
  void AddPreset();
  void ModifyPreset();
  void DeletePreset();

 private:
  void ShowPreset();

  ConsoleDbRunner runner_;
  FavouritesController db_;
  bool picker_;
  QTreeWidget* lvPreset_ = nullptr;
  QTreeWidget* tvFavourite_ = nullptr;
  TFavouriteTree* favourites_ = nullptr;
  QMenu* popPreset_ = nullptr;
  QMenu* popFavourite_ = nullptr;
};

class FavouritesPage final : public QWidget {
  Q_OBJECT

 public:
  FavouritesPage(PeopleHost& host, QWidget* parent = nullptr);

  // Shows the user's preset (public part) and own favourites; nothing for 0.
  void ShowUser(int32_t user);
  TFavouriteTree& Favourites() { return *favourites_; }
  int32_t Preset() const { return preset_; }
  void SelectPublicPreset();

 private:
  void UpdateMenus();

  PeopleHost& host_;
  FavouritesController db_;
  int32_t user_ = 0;
  int32_t preset_ = 0;
  QTreeWidget* tvFavourite_ = nullptr;
  TFavouriteTree* favourites_ = nullptr;
  QMenu* popFavourite_ = nullptr;
  QAction* actLoadMine_ = nullptr;
  QAction* actSaveMine_ = nullptr;
};

}  // namespace ksl
