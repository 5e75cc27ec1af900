#pragma once

namespace quendra {

// Identifiers of the main window's menu items and of the lesson panels'
// controls; the main window routes their events by these.
enum ControlIds {
  // Menus.
  ID_MENU_EXIT = 1,
  ID_MENU_CONNECT = 2,
  ID_MENU_DISCONNECT = 3,
  ID_MENU_OPEN_LESSON = 4,
  ID_MENU_CLOSE_LESSON = 5,
  ID_MENU_LOG_FILE = 6,
  ID_MENU_HELP = 8,
  ID_MENU_ERROR_WINDOW = 10,
  // Not a menu item: the event that carries the network-interface choice
  // from the event worker to the GUI thread.
  ID_SET_NETWORK_INTERFACE = 11,
  ID_MENU_ABOUT = 5014,
  // Lesson panels.
  ID_OPEN_LESSON = 400,
  ID_CLOSE_LESSON = 402,
  ID_START_LESSON = 403,
  ID_LESSON_LIST = 404,
  ID_WEB_PAGE = 405,
  ID_ACTIVE_LESSON_TREE = 1000,
  ID_LESSON_PANEL = 10000,
  ID_ROLE_PANEL = 10001,
};

}  // namespace quendra
