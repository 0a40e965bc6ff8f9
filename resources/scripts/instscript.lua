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

-- Whether `other` names the folder `dir` on disk, while this run installs into `dir`. Two spellings
-- of one folder can differ in many ways ("..", short names, case beyond ASCII, a link to it); the
-- run's marker, which lies in `dir` until the run ends, looked for through `other` settles it
-- without writing anything. Without the marker the answer is yes, so that the caller removes
-- nothing.
local function same_folder_on_disk(dir, other)
  local marker = "~vhrun.tmp"
  if not Lua_PathFileExists(dir .. "\\" .. marker) then return true end
  return Lua_PathFileExists(other .. "\\" .. marker)
end

-- Ends the product's programs that run from `dir`. A program of the same name elsewhere on the
-- machine belongs to somebody else and keeps running.
local function end_product_in(dir)
  local prefix = string.lower(dir) .. "\\"
  for _, pid in ipairs({Lua_GetProcessId(global_main_app_name)}) do
    local image = pid ~= -1 and Lua_GetImagePathByPid(pid)
    if type(image) == "string" and string.lower(string.sub(image, 1, #prefix)) == prefix then
      Lua_TaskKill(pid)
    end
  end
end

function QVOSE_BeforeInit()
  -- An earlier installation keeps its folder.
  local previous = Lua_RegQuery("HKCU", global_reg_key, "InstallPath")
  if type(previous) == "string" and previous ~= "" then
    is_upgrade = true
    global_install_path = previous
    global_earlier_install_path = Lua_ExpandEnv(previous)
  end
  -- The install page shows this folder: a real path, not "%LOCALAPPDATA%...".
  global_install_path = Lua_ExpandEnv(global_install_path)
  log("before init: upgrade=" .. tostring(is_upgrade) .. ", path=" .. global_install_path)
end

function QVOSE_BeforeInstall()
  -- From here on every step (stopping the product's tools, unpacking, starting the product at the
  -- end) works in the folder the person chose.
  global_install_path = chosen_dir()
  -- A running product would hold its files open. An earlier installation in another folder stays
  -- untouched until the new one is in place (QVOSE_BeforeComplete).
  end_product_in(global_install_path)
end

-- Files the product itself writes beside its program (global_product_made_files): they belong to
-- the installation too.
local product_made_files = global_product_made_files

-- Records what this installation wrote into `dir` (the payload's files as extracted, and the
-- uninstaller with its script, whatever the payload held), what the product makes there and how
-- many folders above `dir` the installation made, kept together with what an earlier installation
-- there recorded: Uninstall.exe removes these files and nothing else of the folder, and the made
-- folders above it when they are left empty.
local function record_installed_files(dir, written, parents_made)
  local files = {"Uninstall.exe", "uninstall.luac"}
  for _, name in ipairs(product_made_files) do table.insert(files, name) end
  for _, path in ipairs(written) do table.insert(files, path) end
  return Lua_WriteInstallRecord(dir, files, parents_made)
end

-- Returns false and the reason when the product could not be put in place: the engine then ends
-- the installation as failed, and nothing below (keys, shortcuts) is written for a missing product.
function QVOSE_OnInstall()
  local dir = install_dir()
  -- How many folders above `dir` the installation made: the install page when the person clicked
  -- install, the silent road as this run began (InstallPathParentsMade).
  local parents_made = tonumber(InstallPathParentsMade) or 0
  if not Lua_CreateDirectory(dir) then
    log("cannot create " .. dir)
    return false, "cannot create " .. dir
  end
  local written = {}
  local function on_file(path) table.insert(written, path) end
  local function on_error(path, err)
    log("cannot write " .. path .. " (" .. tostring(err) .. "), retrying once")
    return 0
  end
  local ok = Lua_UnCompress7z("APP.7Z", dir, false, on_file, on_error)
  log("payload: ok=" .. tostring(ok) .. ", files=" .. #written)
  if not ok then
    -- What was written before the failure is recorded all the same, so that an uninstall of what
    -- stands there (or a later installation's) removes it.
    record_installed_files(dir, written, parents_made)
    return false, "the payload could not be unpacked into " .. dir
  end

  -- The uninstaller and its script come from the installer itself, whatever the payload holds; the
  -- Uninstall entry below names them, so without them there is no entry. The uninstaller is
  -- carried packed, and unpacked as the payload is.
  local script = dir .. "\\uninstall.luac"
  if not Lua_ExtractResource("LUA", "UNINSTSCRIPT.LUAC", script) then
    log("cannot write " .. script)
    return false, "cannot write " .. script
  end
  if not Lua_UnCompress7z("UNINSTALL.7Z", dir, false, on_file, on_error) then
    log("cannot write " .. dir .. "\\Uninstall.exe")
    return false, "cannot write " .. dir .. "\\Uninstall.exe"
  end

  if not record_installed_files(dir, written, parents_made) then
    return false, "the list of installed files could not be written in " .. dir
  end

  -- The product key names the installation to the next installer and to the uninstaller, and the
  -- Uninstall entry names it to the person: an installation without either is no installation, and
  -- the run ends as failed (and is taken back) at the first value that cannot be written.
  local u = global_uninstall_key
  local values = {
    {global_reg_key, "InstallPath", "REG_SZ", dir},
    {global_reg_key, "Version", "REG_SZ", global_product_version},
    {u, "DisplayName", "REG_SZ", global_product_name},
    {u, "DisplayVersion", "REG_SZ", global_product_version},
    {u, "Publisher", "REG_SZ", global_publisher},
    {u, "InstallLocation", "REG_SZ", dir},
    {u, "DisplayIcon", "REG_SZ", dir .. "\\" .. global_main_app_name},
    {u, "UninstallString", "REG_SZ", "\"" .. dir .. "\\Uninstall.exe\""},
    -- The same with the uninstaller's quiet switch, which package managers run.
    {u, "QuietUninstallString", "REG_SZ", "\"" .. dir .. "\\Uninstall.exe\" /S"},
    {u, "NoModify", "REG_DWORD", 1},
    {u, "NoRepair", "REG_DWORD", 1},
  }
  for _, v in ipairs(values) do
    if not Lua_RegAdd("HKCU", v[1], v[2], v[3], v[4], true) then
      local why = "cannot write the value " .. v[2] .. " of HKCU\\" .. v[1]
      log(why)
      return false, why
    end
  end

  -- Per-user shortcuts: the user's desktop and start-menu programs folders, each taken where it
  -- leads and judged as the install folder is (the host logs a refused one and why).
  local folders = {
    DESKTOP = Lua_RegVarByCSIDL("DESKTOP", 0x0010),
    PROGRAMS = Lua_RegVarByCSIDL("PROGRAMS", 0x0002),
  }
  local exe = dir .. "\\" .. global_main_app_name
  -- A shortcut that cannot be made leaves the installation standing; the log names it. A folder
  -- refused gets none.
  -- Where each was made is kept beside the product key: the uninstall deletes a shortcut there
  -- only, not in a folder the settings point at since.
  local function shortcut(variable, link)
    if not folders[variable] then
      log("the shortcut " .. link .. " is not made: the folder %" .. variable .. "% is refused")
    elseif not Lua_CreateShortcut(exe, link, "", global_product_name) then
      log("the shortcut " .. Lua_ExpandEnv(link) .. " could not be made")
    else
      Lua_RegAdd("HKCU", global_reg_key, variable .. "Folder", "REG_SZ", Lua_ExpandEnv("%" .. variable .. "%"), true)
    end
  end
  shortcut("DESKTOP", "%DESKTOP%\\Varnholt.lnk")
  -- The install page's hidden options; without the window (silent road) they are nil.
  if StartMenuShortcutChk ~= false then
    shortcut("PROGRAMS", "%PROGRAMS%\\Varnholt\\Varnholt.lnk")
  end
  if ShouldStartWithWindowsChk == true then
    Lua_RegAdd("HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "Varnholt", "REG_SZ",
      "\"" .. exe .. "\"", true)
  end
end

-- Installed into another folder than the earlier installation: now that the new one is in place,
-- the earlier one goes through its own uninstaller. The new installation stands whatever that
-- uninstaller does; a failure is logged and the earlier folder is left for the person. The
-- engine leaves global_earlier_install_path empty when the folder the registry named is not one
-- this run may take (another vendor's, for an elevated run): nothing of it is started then.
local function remove_earlier_installation()
  local dir = install_dir()
  local earlier_dir = global_earlier_install_path
  if type(earlier_dir) ~= "string" or earlier_dir == "" or same_folder_on_disk(dir, earlier_dir) then
    return
  end
  local uninstaller = earlier_dir .. "\\Uninstall.exe"
  if not Lua_PathFileExists(uninstaller) then
    log("moved from " .. earlier_dir .. ", which has no uninstaller; left in place")
    return
  end
  -- The earlier folder is the person's to write: what stands there as its uninstaller runs with
  -- the desktop user's rights, never with an elevated installer's (Lua_Exec's fifth argument).
  local ran, code = Lua_Exec(uninstaller, "open", "/S", true, true)
  -- 3010: removed, some files go at the next restart. What the log says is what is on disk
  -- afterwards: an uninstaller that ended well but left its program or its record there did not
  -- remove the installation.
  if ran and (code == 0 or code == 3010) then
    if Lua_PathFileExists(uninstaller) or Lua_PathFileExists(earlier_dir .. "\\uninstall.files") then
      log("moved from " .. earlier_dir .. ": its uninstaller ended with exit code " .. code ..
          ", but the earlier installation is still there; it is left for the person to remove")
    elseif Lua_PathFileExists(earlier_dir) then
      log("moved from " .. earlier_dir .. ": its uninstaller removed it (exit code " .. code ..
          "); the folder stays, holding what the installation did not write")
    else
      log("moved from " .. earlier_dir .. ": its uninstaller removed it (exit code " .. code .. ")")
    end
  else
    log("moved from " .. earlier_dir .. ": its uninstaller failed (" ..
        (code and "exit code " .. code or "it could not be started as the desktop user, or did not run to its end") ..
        "); the earlier installation is left for the person to remove")
  end
end

-- Runs on both roads once the files and keys are in place (the completion page's close button
-- skips QVOSE_AfterComplete).
function QVOSE_BeforeComplete()
  log("files and keys written")
  remove_earlier_installation()
end

function QVOSE_AfterComplete()
  log("installation complete")
end
