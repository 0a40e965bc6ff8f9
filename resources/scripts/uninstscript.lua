-- The product's uninstall logic, run by Uninstall.exe through the five events. The program names
-- the folder to remove in UninstallPath (the folder it was started from), ends every process
-- running from it and removes the files the installation recorded before QVOSE_OnInstall; it runs
-- QVOSE_OnInstall only once those files are gone. The script then removes what the install script
-- created outside the folder: the shortcuts, the start menu's product folder when nothing else is
-- in it (a person's item there keeps it; the program's RemoveEmptyFolder never removes what is not
-- empty), the Run value, and only once none of those is left the product's key and last the
-- Uninstall entry. What cannot be removed fails QVOSE_OnInstall with the reason.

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
  -- Each folder taken where it leads and judged as the installer judged it: a folder refused (the
  -- host logs which and why) got no shortcut of the installation, and nothing there is deleted.
  -- A folder that leads elsewhere now than where the installation made its shortcut (kept beside
  -- the product key) holds none of the installation's: nothing there is deleted, and what stands at
  -- the shortcut's name keeps the uninstall from ending well.
  local links, kept = {}, {}
  local function judged(variable, csidl, link)
    if not Lua_RegVarByCSIDL(variable, csidl) then return false end
    local made_in = Lua_RegQuery("HKCU", global_reg_key, variable .. "Folder")
    local now = Lua_ExpandEnv("%" .. variable .. "%")
    if type(made_in) == "string" and made_in ~= "" and string.lower(made_in) ~= string.lower(now) then
      log("%" .. variable .. "% leads to " .. now .. " now, not to " .. made_in ..
          ", where the installation made its shortcut: nothing there is deleted")
      table.insert(kept, link)
      return false
    end
    table.insert(links, link)
    return true
  end
  judged("DESKTOP", 0x0010, desktop_link)
  local menu = judged("PROGRAMS", 0x0002, menu_link)
  -- The product's folder there may be a link or junction of the person's: into their own area the
  -- installer wrote the shortcut where it leads, and that shortcut (one that starts this
  -- installation's program) goes there; the link and the folder it leads to are the person's and
  -- stay. Anywhere else, or for another file there, nothing is deleted through it, and the
  -- shortcut's name, still standing, keeps the uninstall from ending well.
  local menu_place = menu and ProductFolderPlace(Lua_ExpandEnv(menu_folder), "Varnholt.lnk",
                                                 install_dir .. "\\" .. global_main_app_name)
  if menu_place and menu_place ~= Lua_ExpandEnv(menu_folder) then
    for i, link in ipairs(links) do
      if link == menu_link then links[i] = menu_place .. "\\Varnholt.lnk" end
    end
  end
  for _, link in ipairs(links) do Lua_DeleteFileEx(link) end
  if menu_place == Lua_ExpandEnv(menu_folder) then RemoveEmptyFolder(menu_place) end
  Lua_RegDel("HKCU", run_key, "Varnholt")
  -- The settings file (the UI language) goes with the installation that wrote it; its folder too
  -- when nothing else is in it.
  local settings_gone = RemoveSettingsFile()

  -- What is still there, looked at afresh rather than trusted from the calls above. While anything
  -- is left, the product key and the Uninstall entry stay: they name the uninstaller that removes it.
  local left = {}
  for _, list in ipairs({links, kept}) do
    for _, path in ipairs(list) do
      if Lua_PathFileExists(Lua_ExpandEnv(path)) then table.insert(left, Lua_ExpandEnv(path)) end
    end
  end
  if not settings_gone then table.insert(left, "the settings file") end
  if Lua_RegQuery("HKCU", run_key, "Varnholt") ~= nil then
    table.insert(left, "HKCU\\" .. run_key .. "\\Varnholt")
  end
  if #left > 0 then
    return false, "not removed: " .. table.concat(left, ", ")
  end
  Lua_RegDel("HKCU", global_reg_key)
  if Lua_RegQuery("HKCU", global_reg_key, "InstallPath") ~= nil then
    return false, "not removed: HKCU\\" .. global_reg_key
  end
  -- The Uninstall entry last.
  Lua_RegDel("HKCU", global_uninstall_key)
  if Lua_RegQuery("HKCU", global_uninstall_key, "UninstallString") ~= nil then
    return false, "not removed: HKCU\\" .. global_uninstall_key
  end
end

function QVOSE_BeforeComplete()
  log("the product's keys and shortcuts removed")
end

function QVOSE_AfterComplete()
  log("uninstall complete")
end
