-- The product's settings, read by the installer engine and by the install script.
global_product_name = "Varnholt"
global_product_version = "1.0.0"
global_publisher = "Varnholt"
global_app_id = 1024
global_union_id = 0
global_install_mutex_guid = ""
global_specialized_tool_argument = ""

-- Per-user installation: no elevation needed. global_install_basepath is the product's own folder
-- name: the install window adds it to a folder the person picks, and the default folder ends in it.
global_install_basepath = "Varnholt"
global_install_path = "%LOCALAPPDATA%\\Programs\\" .. global_install_basepath
-- The folder of an earlier installation (set by QVOSE_BeforeInit; "" when there is none): the
-- install page refuses a new folder inside it or around it.
global_earlier_install_path = ""
global_main_app_name = "Varnholt.exe"
global_start_parameter = ""
global_need_disk_space = "16777216"  -- bytes (16 MB)
-- Files the product itself writes beside its program, relative to its folder: its configuration
-- backup's log, written by the run at the end of every installation. The engine keeps what they
-- hold before that run, for a rollback.
global_product_made_files = {"backup.log"}

global_reg_key = "SOFTWARE\\Varnholt"
global_uninstall_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnholt"
global_licence_url = "https://varnholt.example/licence"

global_enable_ss_install = false
global_ss_install = false
global_show_completewindow = true
global_startuseexplorer_level = 1
global_startup_check = true
global_startup_check_visable = true

is_upgrade = false
