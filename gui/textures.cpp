// Skin textures and shader programs: loading, compiling, the skin paths and
// the clean-up at shutdown.
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "gui/gl.h"
#include "gui/vobs.h"

namespace {

constexpr size_t PATH_SIZE = 4096;

char skin[SKIN_NAME_SIZE] = "Black";
// "Skins/<skin>/" and "Skins/", each with room for a file name behind it.
char skin_path[PATH_SIZE];
size_t skin_path_len;
char base_path[PATH_SIZE];
size_t base_path_len;

// Puts the file name behind a folder prefix; false when it does not fit.
bool path_of(char* buf, size_t prefix_len, const char* file)
{
    const size_t n = std::strlen(file);
    if (prefix_len + n >= PATH_SIZE)
        return false;
    std::memcpy(buf + prefix_len, file, n + 1);
    return true;
}

bool readable(const char* path)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

void set_prefix(char* buf, size_t* len, const char* a, const char* b)
{
    const int n = std::snprintf(buf, PATH_SIZE, "%s%s", a, b);
    *len = n < 0 ? 0 : (size_t)n < PATH_SIZE ? (size_t)n : PATH_SIZE - 1;
}

// These two large images are drawn at their own size: no mipmaps.
bool without_mipmaps(const char* file)
{
    return std::strcmp(file, "requester.png") == 0 || std::strcmp(file, "save-req.png") == 0;
}

// One mipmap level from the one above it (4 bytes a pixel, rows `src_pitch`
// bytes apart): each pixel is the rounded mean of the block it covers, 2 x 2,
// or 3 wide (high) at the end of an odd row (column), so no pixel is lost.
void next_level(const uint8_t* src, int sw, int sh, int src_pitch, uint8_t* dst, int dw, int dh)
{
    for (int y = 0; y < dh; ++y) {
        const int y0 = y * sh / dh, y1 = (y + 1) * sh / dh;
        for (int x = 0; x < dw; ++x) {
            const int x0 = x * sw / dw, x1 = (x + 1) * sw / dw;
            const unsigned n = (unsigned)((x1 - x0) * (y1 - y0));
            for (int c = 0; c < 4; ++c) {
                unsigned sum = 0;
                for (int sy = y0; sy < y1; ++sy)
                    for (int sx = x0; sx < x1; ++sx)
                        sum += src[(size_t)sy * (size_t)src_pitch + 4 * (size_t)sx + (size_t)c];
                dst[4 * ((size_t)y * (size_t)dw + (size_t)x) + (size_t)c] = (uint8_t)((sum + n / 2) / n);
            }
        }
    }
}

// Uploads the smaller levels down to 1 x 1 below level 0. They are made
// here rather than by the GL: a software driver makes them by drawing, and
// the first time it compiles its drawing code for that, which cost more than
// making every level of every skin here.
void upload_mipmaps(const uint8_t* pixels, int w, int h, int pitch)
{
    std::vector<uint8_t> above, below;
    const uint8_t* src = pixels;
    int level = 0;
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    while (w > 1 || h > 1) {
        const int dw = w > 1 ? w / 2 : 1, dh = h > 1 ? h / 2 : 1;
        below.resize(4 * (size_t)dw * (size_t)dh);
        next_level(src, w, h, pitch, below.data(), dw, dh);
        glTexImage2D(GL_TEXTURE_2D, ++level, GL_RGBA, dw, dh, 0, GL_RGBA, GL_UNSIGNED_BYTE, below.data());
        above.swap(below);
        src = above.data();
        w = dw;
        h = dh;
        pitch = 4 * dw;
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, level);
}

// Textures named but not yet read: their GL name and file.
struct waiting_texture {
    uint32_t name;
    char file[PATH_SIZE];
};
waiting_texture waiting[NTEXTURES];
bool when_used = false;

// The file's path in the skin folder, else in "Skins/"; null when neither
// holds it (or the name does not fit).
const char* path_of_file(const char* file)
{
    if (path_of(skin_path, skin_path_len, file) && readable(skin_path))
        return skin_path;
    if (path_of(base_path, base_path_len, file) && readable(base_path))
        return base_path;
    return nullptr;
}

bool fill_texture(uint32_t name, const char* file);

}  // namespace

int waiting_textures = 0;

void load_textures_when_used(bool on) { when_used = on; }

void ready_waiting_texture(uint32_t name)
{
    for (int i = 0; i < waiting_textures; ++i) {
        if (waiting[i].name != name)
            continue;
        const waiting_texture w = waiting[i];
        waiting[i] = waiting[--waiting_textures];
        fill_texture(w.name, w.file);
        return;
    }
}

bool load_next_waiting_texture()
{
    if (!waiting_textures)
        return false;
    ready_waiting_texture(waiting[waiting_textures - 1].name);
    return true;
}

void set_skin(const char* name)
{
    std::snprintf(skin, sizeof skin, "%s", name ? name : "");
}

const char* get_skin() { return skin; }

void init_vobs()
{
    std::memset(textures, 0, sizeof textures);
    waiting_textures = 0;
    char folder[SKIN_NAME_SIZE + 2];
    std::snprintf(folder, sizeof folder, "%s/", skin);
    set_prefix(skin_path, &skin_path_len, "Skins/", folder);
    set_prefix(base_path, &base_path_len, "Skins/", "");
}

uint32_t load_texture(const char* file)
{
    if (!file || !*file) {
        SDL_Log("*** texture without a file name ***");
        return 0;
    }
    if (when_used && waiting_textures < NTEXTURES && std::strlen(file) < PATH_SIZE) {
        if (!path_of_file(file)) {
            SDL_Log("*** cannot load texture \"%s\": no such file ***", file);
            return 0;
        }
        GLuint name = 0;
        glGenTextures(1, &name);
        if (name) {
            waiting[waiting_textures].name = name;
            std::memcpy(waiting[waiting_textures].file, file, std::strlen(file) + 1);
            ++waiting_textures;
        }
        return name;
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    if (!fill_texture(name, file)) {
        glDeleteTextures(1, &name);
        return 0;
    }
    return name;
}

namespace {

// Reads the image of `file` and uploads it into the texture `name`.
bool fill_texture(uint32_t name, const char* file)
{
    SDL_Surface* image = nullptr;
    if (path_of(skin_path, skin_path_len, file) && readable(skin_path))
        image = IMG_Load(skin_path);
    else if (path_of(base_path, base_path_len, file))
        image = IMG_Load(base_path);
    if (!image) {
        SDL_Log("*** cannot load texture \"%s\": %s ***", file, IMG_GetError());
        return false;
    }
    if (image->format->BitsPerPixel != 32)
        SDL_Log("*** Warning! BitsPerPixel: %d ***\n", image->format->BitsPerPixel);

    // GL reads 4 bytes a pixel in R, G, B, A order: bring every image to
    // that layout first, whatever its depth or channel order. The skins'
    // images come in that layout and are used as they are.
    SDL_Surface* rgba = image;
    if (image->format->format != SDL_PIXELFORMAT_RGBA32) {
        rgba = SDL_ConvertSurfaceFormat(image, SDL_PIXELFORMAT_RGBA32, 0);
        SDL_FreeSurface(image);
    }
    if (!rgba) {
        SDL_Log("*** cannot convert texture \"%s\": %s ***", file, SDL_GetError());
        return false;
    }

    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, name);
    const bool mipmaps = !without_mipmaps(file);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                    mipmaps ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    SDL_LockSurface(rgba);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rgba->pitch / 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, rgba->w, rgba->h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 rgba->pixels);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (mipmaps)
        upload_mipmaps(static_cast<const uint8_t*>(rgba->pixels), rgba->w, rgba->h, rgba->pitch);
    SDL_UnlockSurface(rgba);
    glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
    SDL_FreeSurface(rgba);
    return true;
}

}  // namespace

uint32_t make_shader(uint32_t type, const char* source)
{
    if (!source) {
        SDL_Log("*** make_shader failed ***");
        return 0;
    }
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        char info[512] = "";
        glGetShaderInfoLog(shader, sizeof info, nullptr, info);
        SDL_Log("*** make_shader failed ***");
        SDL_Log("%s", info);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

uint32_t link_shaders(uint32_t vertex_shader, uint32_t fragment_shader)
{
    if (!vertex_shader || !fragment_shader) {
        SDL_Log("*** link_shaders failed ***");
        return 0;
    }
    const GLuint program = glCreateProgram();
    if (!program) {
        SDL_Log("*** glCreateProgram failed ***");
        return 0;
    }
    glAttachShader(program, vertex_shader);
    glAttachShader(program, fragment_shader);
    glLinkProgram(program);
    glDetachShader(program, vertex_shader);
    glDetachShader(program, fragment_shader);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        SDL_Log("*** link_shaders failed ***");
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

void delete_shader(uint32_t shader)
{
    if (shader)
        glDeleteShader(shader);
}

void delete_shader_program(uint32_t program)
{
    if (program)
        glDeleteProgram(program);
}

void cleanup_vobs()
{
    waiting_textures = 0;
    for (uint32_t& t : textures) {
        if (t)
            glDeleteTextures(1, &t);
        t = 0;
    }
    for (uint32_t& p : shaders) {
        delete_shader_program(p);
        p = 0;
    }
    for (uint32_t& s : v_shaders) {
        delete_shader(s);
        s = 0;
    }
    for (uint32_t& s : f_shaders) {
        delete_shader(s);
        s = 0;
    }
}
