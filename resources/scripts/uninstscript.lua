-- The product's uninstall logic, run by Uninstall.exe through the five events. The program names
-- the folder to remove in UninstallPath (the folder it was started from), ends every process
-- running from it and removes the files the installation recorded before QVOSE_OnInstall; it runs
-- QVOSE_OnInstall only once those files are gone. The script then removes what the install script
-- created outside the folder: the shortcuts, the start menu's product folder when nothing else is
-- in it, the Run value and the product's keys, and last the Uninstall entry (a person's item
-- there keeps it; the program's RemoveEmptyFolder never removes what is not empty). What cannot be
-- removed fails QVOSE_OnInstall with the reason.

local function log(text)
  Lua_Logout("[UninstallScript] " .. text)
end

local install_dir = nil
-- The keys and shortcuts belong to this folder's installation unless the registry names another
-- folder: the product was installed again elsewhere, and that installation keeps its entries.
local owns_entries = false

local desktop_link = "%DESKTOP%\\Varnholt.lnk"
local menu_folder = "%PROGRAMS%\\Varnholt"
local menu_link = menu_folder .. "\\Varnholt.lnk"
local run_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Run"

function QVOSE_BeforeInit()
  if type(UninstallPath) ~= "string" or UninstallPath == "" then
    return false, "no folder to uninstall was given"
  end
  install_dir = UninstallPath
  local registered = Lua_RegQuery("HKCU", global_reg_key, "InstallPath")
  -- The program compares the two folders as they are on disk (links followed) and, where that
  -- cannot be read, their spellings as Windows resolves them ("..", short names, case beyond ASCII).
  owns_entries = type(registered) ~= "string" or registered == "" or
                 SameFolderPath(registered, install_dir)
  log("before init: path=" .. install_dir .. ", registered=" .. tostring(registered) ..
      ", removing the entries too: " .. tostring(owns_entries))
end

function QVOSE_BeforeInstall()
end

function QVOSE_OnInstall()
  if not owns_entries then return end
  Lua_RegVarByCSIDL("DESKTOP", 0x0010)
  Lua_RegVarByCSIDL("PROGRAMS", 0x0002)
  Lua_DeleteFileEx(desktop_link)
  Lua_DeleteFileEx(menu_link)
  RemoveEmptyFolder(Lua_ExpandEnv(menu_folder))
  Lua_RegDel("HKCU", run_key, "Varnholt")
  -- The settings file (the UI language) goes with the installation that wrote it; its folder too
  -- when nothing else is in it.
  local settings_gone = RemoveSettingsFile()
  Lua_RegDel("HKCU", global_reg_key)
  -- The Uninstall entry last: while anything else is left, it names the uninstaller that removes it.
  Lua_RegDel("HKCU", global_uninstall_key)

  -- What is still there, looked at afresh rather than trusted from the calls above.
  local left = {}
  for _, path in ipairs({desktop_link, menu_link}) do
    if Lua_PathFileExists(Lua_ExpandEnv(path)) then table.insert(left, Lua_ExpandEnv(path)) end
  end
  if not settings_gone then table.insert(left, "the settings file") end
  if Lua_RegQuery("HKCU", global_reg_key, "InstallPath") ~= nil then
    table.insert(left, "HKCU\\" .. global_reg_key)
  end
  if Lua_RegQuery("HKCU", global_uninstall_key, "UninstallString") ~= nil then
    table.insert(left, "HKCU\\" .. global_uninstall_key)
  end
  if #left > 0 then
    return false, "not removed: " .. table.concat(left, ", ")
  end
end

function QVOSE_BeforeComplete()
  log("the product's keys and shortcuts removed")
end

function QVOSE_AfterComplete()
  log("uninstall complete")
end
