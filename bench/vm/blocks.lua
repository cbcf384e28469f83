local n = 800000
local b = {}
local i = 0
while i < n do i = i + 1; b[#b + 1] = i end
local pass = 0
while pass < 4 do
    pass = pass + 1
    i = 0
    while i < n do i = i + 1; b[i] = b[i] + pass end
end
local s = 0
i = 0
while i < n do i = i + 1; s = s + b[i] end
print(s)
