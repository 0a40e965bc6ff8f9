-- The product's uninstall logic, run by Uninstall.exe through the five events. The program names
-- the folder to remove in UninstallPath (the folder it was started from) and ends every process
-- running from it before QVOSE_OnInstall. The script removes what the install script created: the
-- folder, the product's keys, the Uninstall entry, the Run value and the shortcuts. A file that
-- cannot be deleted now (another program holds it open) is deleted at the next restart, and
-- uninstall_restart_needed tells the program so; what can be neither deleted nor deferred fails
-- QVOSE_OnInstall with the reason.

local function log(text)
  Lua_Logout("[UninstallScript] " .. text)
end

local function without_slash(path)
  return (string.gsub(path, "[\\/]+$", ""))
end

-- Windows folder names compare without case (ASCII letters are enough for the paths compared here:
-- both come from the same installation).
local function same_folder(a, b)
  return string.lower(without_slash(a)) == string.lower(without_slash(b))
end

local install_dir = nil
-- The keys and shortcuts belong to this folder's installation unless the registry names another
-- folder: the product was installed again elsewhere, and that installation keeps its entries.
local owns_entries = false
uninstall_restart_needed = false

local desktop_link = "%DESKTOP%\\Varnholt.lnk"
local menu_folder = "%PROGRAMS%\\Varnholt"
local run_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Run"

function QVOSE_BeforeInit()
  if type(UninstallPath) ~= "string" or UninstallPath == "" then
    return false, "no folder to uninstall was given"
  end
  install_dir = without_slash(UninstallPath)
  local registered = Lua_RegQuery("HKCU", global_reg_key, "InstallPath")
  owns_entries = type(registered) ~= "string" or registered == "" or same_folder(registered, install_dir)
  log("before init: path=" .. install_dir .. ", registered=" .. tostring(registered) ..
      ", removing the entries too: " .. tostring(owns_entries))
end

function QVOSE_BeforeInstall()
end

-- Registers `path` for deletion at the next restart, then the folders above it up to the install
-- folder: children first, so each folder is empty when its turn comes.
local function defer(path)
  if not Lua_DeleteFileAfterReboot(path) then return false end
  uninstall_restart_needed = true
  local folder = path
  while not same_folder(folder, install_dir) do
    folder = string.match(folder, "^(.*)[\\/][^\\/]*$")
    if not folder or #folder < #install_dir then break end
    Lua_DeleteFileAfterReboot(folder)
  end
  return true
end

function QVOSE_OnInstall()
  local left = {}
  local function remove_file(path)
    path = Lua_ExpandEnv(path)
    if Lua_PathFileExists(path) and not Lua_DeleteFileEx(path) and not defer(path) then
      table.insert(left, path)
    end
  end

  if owns_entries then
    Lua_RegVarByCSIDL("DESKTOP", 0x0010)
    Lua_RegVarByCSIDL("PROGRAMS", 0x0002)
    remove_file(desktop_link)
    remove_file(menu_folder .. "\\Varnholt.lnk")
    Lua_DelFileRecursive(Lua_ExpandEnv(menu_folder))
    Lua_RegDel("HKCU", run_key, "Varnholt")
    Lua_RegDel("HKCU", global_uninstall_key)
    Lua_RegDel("HKCU", global_reg_key)
  end

  Lua_DelFileRecursiveEx(install_dir, function(path, err)
    log("deferring " .. path .. " (" .. tostring(err) .. ")")
    if not defer(path) then table.insert(left, path) end
  end)

  -- What is still there, looked at afresh rather than trusted from the calls above.
  if owns_entries then
    for _, path in ipairs({desktop_link, menu_folder}) do
      if Lua_PathFileExists(Lua_ExpandEnv(path)) and not uninstall_restart_needed then
        table.insert(left, Lua_ExpandEnv(path))
      end
    end
    if Lua_RegQuery("HKCU", global_reg_key, "InstallPath") ~= nil then
      table.insert(left, "HKCU\\" .. global_reg_key)
    end
    if Lua_RegQuery("HKCU", global_uninstall_key, "UninstallString") ~= nil then
      table.insert(left, "HKCU\\" .. global_uninstall_key)
    end
  end
  if Lua_PathFileExists(install_dir) and not uninstall_restart_needed then
    table.insert(left, install_dir)
  end
  if #left > 0 then
    return false, "not removed: " .. table.concat(left, ", ")
  end
end

function QVOSE_BeforeComplete()
  log("files and keys removed" .. (uninstall_restart_needed and "; the rest goes at the next restart" or ""))
end

function QVOSE_AfterComplete()
  log("uninstall complete")
end
