local words = "the quick brown fox jumps over the lazy dog"
local out = {}
local i = 0
while i < 500000 do
    i = i + 1
    local p = string.find(words, "lazy", 1, true)
    out[#out + 1] = string.sub(words, p, p + 3)
    local q = string.find(words, "fox", 1, true)
    out[#out + 1] = string.sub(words, q, q + 2)
end
print(#table.concat(out))
