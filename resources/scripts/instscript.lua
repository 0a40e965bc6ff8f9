-- The product's install logic: the five events the installer engine calls, in order.

local function install_dir()
  return Lua_ExpandEnv(global_install_path)
end

-- The folder the person chose in the window ("InstallPath", written by the install page); the
-- silent road copies global_install_path into it as well.
local function chosen_dir()
  if type(InstallPath) == "string" and InstallPath ~= "" then
    return Lua_ExpandEnv(InstallPath)
  end
  return install_dir()
end

local function log(text)
  Lua_Logout("[InstallScript] " .. text)
end

-- The folder of an earlier installation, when there is one.
local earlier_dir = nil

-- Windows folder names compare without case (ASCII letters are enough for the installer's paths).
local function same_folder(a, b)
  local function key(path) return string.lower((string.gsub(path, "[\\/]+$", ""))) end
  return key(a) == key(b)
end

function QVOSE_BeforeInit()
  -- An earlier installation keeps its folder.
  local previous = Lua_RegQuery("HKCU", global_reg_key, "InstallPath")
  if type(previous) == "string" and previous ~= "" then
    is_upgrade = true
    global_install_path = previous
    earlier_dir = previous
  end
  -- The install page shows this folder: a real path, not "%LOCALAPPDATA%...".
  global_install_path = Lua_ExpandEnv(global_install_path)
  log("before init: upgrade=" .. tostring(is_upgrade) .. ", path=" .. global_install_path)
end

function QVOSE_BeforeInstall()
  -- From here on every step (stopping the product's tools, unpacking, starting the product at the
  -- end) works in the folder the person chose.
  global_install_path = chosen_dir()
  -- A running product would hold its files open.
  Lua_KillAllTaskByName(global_main_app_name)
  -- Installed again into another folder: the earlier installation goes first, through its own
  -- uninstaller, so that one product folder remains (its keys and shortcuts are written anew below).
  if earlier_dir and not same_folder(earlier_dir, global_install_path) then
    local uninstaller = earlier_dir .. "\\Uninstall.exe"
    if Lua_PathFileExists(uninstaller) then
      local ran = Lua_Exec(uninstaller, "open", "/S", true)
      log("moved from " .. earlier_dir .. ": its uninstaller ran=" .. tostring(ran) ..
          ", folder left=" .. tostring(Lua_PathFileExists(earlier_dir)))
    else
      log("moved from " .. earlier_dir .. ", which has no uninstaller; left in place")
    end
  end
end

-- Records what this installation wrote into `dir` (the payload's files as extracted, and the
-- uninstaller with its script, whatever the payload held), kept together with what an earlier
-- installation there recorded: Uninstall.exe removes these files and nothing else of the folder.
local function record_installed_files(dir, written)
  local files = {"Uninstall.exe", "uninstall.luac"}
  for _, path in ipairs(written) do table.insert(files, path) end
  return Lua_WriteInstallRecord(dir, files)
end

-- Returns false and the reason when the product could not be put in place: the engine then ends
-- the installation as failed, and nothing below (keys, shortcuts) is written for a missing product.
function QVOSE_OnInstall()
  local dir = install_dir()
  if not Lua_CreateDirectory(dir) then
    log("cannot create " .. dir)
    return false, "cannot create " .. dir
  end
  local written = {}
  local ok = Lua_UnCompress7z("APP.7Z", dir, false,
    function(path) table.insert(written, path) end,
    function(path, err)
      log("cannot write " .. path .. " (" .. tostring(err) .. "), retrying once")
      return 0
    end)
  log("payload: ok=" .. tostring(ok) .. ", files=" .. #written)
  if not ok then
    return false, "the payload could not be unpacked into " .. dir
  end

  Lua_ExtractResource("LUA", "UNINSTSCRIPT.LUAC", dir .. "\\uninstall.luac")

  if not record_installed_files(dir, written) then
    return false, "the list of installed files could not be written in " .. dir
  end

  Lua_RegAdd("HKCU", global_reg_key, "InstallPath", "REG_SZ", dir, true)
  Lua_RegAdd("HKCU", global_reg_key, "Version", "REG_SZ", global_product_version, true)
  local u = global_uninstall_key
  Lua_RegAdd("HKCU", u, "DisplayName", "REG_SZ", global_product_name, true)
  Lua_RegAdd("HKCU", u, "DisplayVersion", "REG_SZ", global_product_version, true)
  Lua_RegAdd("HKCU", u, "Publisher", "REG_SZ", global_publisher, true)
  Lua_RegAdd("HKCU", u, "InstallLocation", "REG_SZ", dir, true)
  Lua_RegAdd("HKCU", u, "DisplayIcon", "REG_SZ", dir .. "\\" .. global_main_app_name, true)
  Lua_RegAdd("HKCU", u, "UninstallString", "REG_SZ", "\"" .. dir .. "\\Uninstall.exe\"", true)
  -- The same with the uninstaller's quiet switch, which package managers run.
  Lua_RegAdd("HKCU", u, "QuietUninstallString", "REG_SZ", "\"" .. dir .. "\\Uninstall.exe\" /S", true)
  Lua_RegAdd("HKCU", u, "NoModify", "REG_DWORD", 1, true)
  Lua_RegAdd("HKCU", u, "NoRepair", "REG_DWORD", 1, true)

  -- Per-user shortcuts: the user's desktop and start-menu programs folders.
  Lua_RegVarByCSIDL("DESKTOP", 0x0010)
  Lua_RegVarByCSIDL("PROGRAMS", 0x0002)
  local exe = dir .. "\\" .. global_main_app_name
  Lua_CreateShortcut(exe, "%DESKTOP%\\Varnholt.lnk", "", global_product_name)
  -- The install page's hidden options; without the window (silent road) they are nil.
  if StartMenuShortcutChk ~= false then
    Lua_CreateShortcut(exe, "%PROGRAMS%\\Varnholt\\Varnholt.lnk", "", global_product_name)
  end
  if ShouldStartWithWindowsChk == true then
    Lua_RegAdd("HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "Varnholt", "REG_SZ",
      "\"" .. exe .. "\"", true)
  end
end

function QVOSE_BeforeComplete()
  log("files and keys written")
end

function QVOSE_AfterComplete()
  log("installation complete")
end
