local parts = {}
for i = 1, 3 do parts[#parts + 1] = tostring(i * 7) end
return table.concat(parts, ","), _VERSION
