local h, q, i = 0, 0, 0
while i < 9000000 do
    i = i + 1
    h = (h * 31 + i) % 1000003
    q = q + i // 7
end
print(h + q)
