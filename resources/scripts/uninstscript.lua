-- The product's uninstall logic, run through the same five events. It removes exactly what the
-- install script created; what is locked is deleted at the next restart.

local function log(text)
  Lua_Logout("[UninstallScript] " .. text)
end

local install_dir = nil

function QVOSE_BeforeInit()
  local path = Lua_RegQuery("HKCU", global_reg_key, "InstallPath")
  if type(path) == "string" and path ~= "" then install_dir = path end
  log("before init: path=" .. tostring(install_dir))
end

function QVOSE_BeforeInstall()
  Lua_KillAllTaskByName(global_main_app_name)
end

local function remove_file(path)
  if Lua_PathFileExists(path) and not Lua_DeleteFileEx(path) then
    Lua_DeleteFileAfterReboot(path)
  end
end

function QVOSE_OnInstall()
  Lua_RegVarByCSIDL("DESKTOP", 0x0010)
  Lua_RegVarByCSIDL("PROGRAMS", 0x0002)
  remove_file(Lua_ExpandEnv("%DESKTOP%\\Varnholt.lnk"))
  remove_file(Lua_ExpandEnv("%PROGRAMS%\\Varnholt\\Varnholt.lnk"))
  Lua_DelFileRecursive(Lua_ExpandEnv("%PROGRAMS%\\Varnholt"))

  if install_dir then
    -- Files that cannot be deleted now (a program still holds them) go at the next restart.
    Lua_DelFileRecursiveEx(install_dir, function(path, err)
      log("deferring " .. path .. " (" .. tostring(err) .. ")")
      Lua_DeleteFileAfterReboot(path)
    end)
  end

  Lua_RegDel("HKCU", global_uninstall_key)
  Lua_RegDel("HKCU", global_reg_key)
end

function QVOSE_BeforeComplete()
  log("files and keys removed")
end

function QVOSE_AfterComplete()
  log("uninstall complete")
end
